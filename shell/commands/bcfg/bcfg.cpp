// bcfg driver|boot dump|add|addp|addh|rm|mv|mod|modf|modp|modh ...: lists and edits the boot and
// driver options and their order lists.
#include "shell/commands/bcfg/bcfg.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/device_path/reader.h"
#include "base/load_option/load_option_variable.h"
#include "base/pool.h"
#include "base/services.h"
#include "shell/commands/bcfg/bcfg_manual.h"
#include "shell/commands/bcfg/bcfg_messages.h"
#include "shell/commands/bcfg/order_list.h"
#include "shell/commands/file_entries.h"
#include "shell/lib/hex_dump.h"
#include "shell/lib/number_text.h"
#include "shell/lib/protocol_names.h"
#include "shell/lib/shell_library.h"
#include "uefi/global_variable.h"
#include "uefi/loaded_image.h"

namespace {

constexpr WideView kName = u"bcfg";
constexpr WideView kVerbose = u"-v";
constexpr WideView kOptionalData = u"-opt";
constexpr CommandOptionSpec kBcfgOptions[] = {{kVerbose, OptionFlag},
                                              {kOptionalData, OptionRestOfLine}};
constexpr UINT32 kNonVolatile =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr size_t kFixedPart = 6;

enum class Operation {
  kNone,
  kDump,
  kAdd,
  kAddPartition,
  kAddHandle,
  kRemove,
  kMove,
  kModify,
  kModifyFile,
  kModifyPartition,
  kModifyHandle
};

struct SubCommand {
  WideView word;
  Operation operation;
  size_t words;  // after the sub-command word
};

constexpr SubCommand kSubCommands[] = {
    {u"dump", Operation::kDump, 0},
    {u"add", Operation::kAdd, 3},
    {u"addp", Operation::kAddPartition, 3},
    {u"addh", Operation::kAddHandle, 3},
    {u"rm", Operation::kRemove, 1},
    {u"mv", Operation::kMove, 2},
    {u"mod", Operation::kModify, 2},
    {u"modf", Operation::kModifyFile, 2},
    {u"modp", Operation::kModifyPartition, 2},
    {u"modh", Operation::kModifyHandle, 2},
};

struct Request {
  Operation operation = Operation::kNone;
  UINTN position = 0;
  UINTN second = 0;
  std::optional<WideView> value;  // file, description or handle word
  std::optional<WideView> description;
  UINTN handle_index = 0;
};

}  // namespace

Result<Buffer> ReadGlobalVariable(WideView name) {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  WideString text = TRY(WideString::From(name));
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  UINTN size = 0;
  EFI_STATUS status = runtime->GetVariable(text.data(), &global, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS) return Buffer::Allocate(0);
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(status);
  Buffer data = TRY(Buffer::Allocate(size));
  TRY_STATUS(runtime->GetVariable(text.data(), &global, nullptr, &size, data.data()));
  return data;
}

Result<> WriteGlobalVariable(WideView name, ByteView data) {
  WideString text = TRY(WideString::From(name));
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  return FromStatus(TheRuntimeServices()->SetVariable(text.data(), &global,
                                                      data.empty() ? 0 : kNonVolatile, data.size(),
                                                      const_cast<uint8_t*>(data.data())));
}

namespace {

ByteView OrderBytes(const Vector<UINT16>& order) {
  return ByteView(reinterpret_cast<const UINT8*>(order.data()), order.size() * sizeof(UINT16));
}

Result<> WriteOrder(const BcfgTarget& target, const Vector<UINT16>& order) {
  return WriteGlobalVariable(LoadOptionOrderName(target.type), OrderBytes(order));
}

// --- dump ------------------------------------------------------------------------------------

// Whether the bytes hold an option whose every length fits; an empty path list is allowed.
bool IsWholeOption(ByteView bytes) {
  if (bytes.size() <= kFixedPart) return false;
  const UINT16 path_length = LoadFrom<UINT16>(bytes, 4);
  if (path_length != 0) return ParseLoadOption(bytes).has_value();
  for (size_t at = kFixedPart; at + 1 < bytes.size(); at += 2) {
    if (LoadFrom<UINT16>(bytes, at) == 0) return true;
  }
  return false;
}

SHELL_STATUS Dump(const BcfgTarget& target, bool verbose) {
  if (target.order.empty()) {
    (void)Print(Bcfg::kNoOptions);
    return SHELL_SUCCESS;
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  for (size_t at = 0; at < target.order.size(); ++at) {
    const OptionVariableName name(target.type, target.order[at]);
    auto data = ReadGlobalVariable(name.View());
    if (!data) {
      (void)Print(Bcfg::kCannotRead, kName, name.View());
      result = SHELL_INVALID_PARAMETER;
      continue;
    }
    // Every length inside is checked before anything is read from it.
    if (!IsWholeOption(data->View())) {
      (void)Print(Bcfg::kCorrupt, kName, name.View());
      result = SHELL_INVALID_PARAMETER;
      continue;
    }
    const ByteView bytes = data->View();
    const UINT16 path_length = LoadFrom<UINT16>(bytes, 4);
    size_t description_end = kFixedPart;
    while (LoadFrom<UINT16>(bytes, description_end) != 0) description_end += 2;
    WideString description;
    for (size_t c = kFixedPart; c < description_end; c += 2) {
      (void)description.Append(static_cast<CHAR16>(LoadFrom<UINT16>(bytes, c)));
    }
    const size_t path_start = description_end + 2;
    Pooled<CHAR16> path_text;
    if (path_length != 0) {
      path_text = DevicePathAsText(
          reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data() + path_start), true,
          false);
    }
    const ByteView optional = bytes.subspan(path_start + path_length);
    (void)Print(Bcfg::kOptionLine, static_cast<UINT32>(at), name.View(), description.View(),
                path_text ? ViewOf(path_text.get()) : WideView(u""),
                optional.empty() ? u'N' : u'Y');
    if (verbose && !optional.empty()) (void)PrintHexDump(2, 0, optional);
  }
  return result;
}

// --- the device path of a new or changed option ------------------------------------------------

// The file's path; for a partition form only the part from its hard-drive node on.
Result<OwnedDevicePath> PathOfFile(WideView word, bool partition_only, SHELL_STATUS& status) {
  status = SHELL_INVALID_PARAMETER;
  OpenedFiles files;
  if (!files.Open(word, EFI_FILE_MODE_READ) || files.Entries().empty()) {
    (void)Print(Bcfg::kCannotOpenFile, kName, word);
    return Failure(EFI_NOT_FOUND);
  }
  if (files.Entries().size() > 1) {
    (void)Print(Bcfg::kManyFiles, kName, word);
    return Failure(EFI_INVALID_PARAMETER);
  }
  EFI_SHELL_FILE_INFO& file = *files.Entries().begin();
  if (EFI_ERROR(file.Status)) {
    (void)Print(Bcfg::kFileNotOpened, kName, word);
    return Failure(file.Status);
  }
  Pooled<EFI_DEVICE_PATH_PROTOCOL> path = Pooled<EFI_DEVICE_PATH_PROTOCOL>::Adopt(
      TheShellInterfaces().shell->GetDevicePathFromFilePath(file.FullName));
  if (!path) {
    (void)Print(Bcfg::kNoFileDevicePath, kName, ViewOf(file.FullName));
    status = SHELL_UNSUPPORTED;
    return Failure(EFI_UNSUPPORTED);
  }
  const size_t size = BoundedDevicePathSize(path.get());
  DevicePathView view =
      TRY(DevicePathView::Parse(ByteView(reinterpret_cast<const UINT8*>(path.get()), size)));
  if (!partition_only) return OwnedDevicePath::CopyOf(view);
  size_t offset = 0;
  for (DevicePathNode node : view.Nodes()) {
    if (node.Is(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
      DevicePathView rest = TRY(DevicePathView::Parse(view.Bytes().subspan(offset)));
      return OwnedDevicePath::CopyOf(rest);
    }
    offset += node.Length();
  }
  return Failure(EFI_NOT_FOUND);
}

Result<OwnedDevicePath> ImageDevicePathOfDriver(EFI_HANDLE handle) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  EFI_GUID loaded_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  TRY_STATUS(boot.OpenProtocol(handle, &loaded_guid, reinterpret_cast<void**>(&loaded),
                               TheImageHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_DEVICE_PATH_PROTOCOL* device = nullptr;
  const EFI_STATUS status =
      boot.OpenProtocol(loaded->DeviceHandle, &path_guid, reinterpret_cast<void**>(&device),
                        TheImageHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  (void)boot.CloseProtocol(handle, &loaded_guid, TheImageHandle(), nullptr);
  TRY_STATUS(status);
  (void)boot.CloseProtocol(loaded->DeviceHandle, &path_guid, TheImageHandle(), nullptr);
  Pooled<EFI_DEVICE_PATH_PROTOCOL> joined = JoinDevicePaths(device, loaded->FilePath);
  if (!joined) return Failure(EFI_OUT_OF_RESOURCES);
  const size_t size = BoundedDevicePathSize(joined.get());
  DevicePathView view =
      TRY(DevicePathView::Parse(ByteView(reinterpret_cast<const UINT8*>(joined.get()), size)));
  return OwnedDevicePath::CopyOf(view);
}

struct Relations {
  size_t drivers;
  size_t parents;
  size_t children;
  EFI_DEVICE_PATH_PROTOCOL* path;
  bool Any() const { return drivers + parents + children != 0; }
};

Relations RelationsOf(EFI_HANDLE handle) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  Relations relations{};
  auto count = [](Result<Vector<EFI_HANDLE>> handles) { return handles ? handles->size() : 0; };
  relations.drivers =
      count(FindRelatedHandles(boot, nullptr, handle, kHandleDriverBinding | kHandleDeviceDriver));
  relations.parents = count(FindRelatedHandles(boot, nullptr, handle, kHandleParent));
  relations.children = count(ListChildControllers(boot, handle));
  EFI_GUID guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  (void)boot.HandleProtocol(handle, &guid, reinterpret_cast<void**>(&relations.path));
  return relations;
}

Result<OwnedDevicePath> CopyOfPath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const size_t size = BoundedDevicePathSize(path);
  DevicePathView view =
      TRY(DevicePathView::Parse(ByteView(reinterpret_cast<const UINT8*>(path), size)));
  return OwnedDevicePath::CopyOf(view);
}

// --- add --------------------------------------------------------------------------------------

// The lowest number no option of the list has; for boot options BootNext's is taken too.
std::optional<UINT16> FreeNumber(const BcfgTarget& target) {
  std::optional<UINT16> next;
  if (target.IsBoot()) {
    auto value = ReadGlobalVariable(u"BootNext");
    if (value && value->size() == sizeof(UINT16)) next = LoadFrom<UINT16>(value->View());
  }
  for (UINT32 number = 0; number < 0xFFFF; ++number) {
    bool used = next == number;
    for (UINT16 listed : target.order) used = used || listed == number;
    if (!used) return static_cast<UINT16>(number);
  }
  return std::nullopt;
}

SHELL_STATUS Add(CommandContext& context, BcfgTarget& target, const Request& request) {
  SHELL_STATUS status = SHELL_INVALID_PARAMETER;
  Result<OwnedDevicePath> path = Failure(EFI_NOT_FOUND);
  if (request.operation == Operation::kAddHandle) {
    EFI_HANDLE handle = context.Shell.Handles().IndexToHandle(request.handle_index);
    if (handle == nullptr) {
      (void)Print(Bcfg::kInvalidArgument, kName, u"Handle Number");
      return SHELL_INVALID_PARAMETER;
    }
    const Relations relations = RelationsOf(handle);
    if (target.IsBoot()) {
      if (!relations.Any() || relations.path == nullptr) {
        (void)Print(Bcfg::kNoDevicePath, kName, request.handle_index);
        return SHELL_INVALID_PARAMETER;
      }
      path = CopyOfPath(relations.path);
    } else {
      if (relations.Any() || relations.path != nullptr) {
        (void)Print(Bcfg::kInvalidArgument, kName, u"Handle Number");
        return SHELL_INVALID_PARAMETER;
      }
      path = ImageDevicePathOfDriver(handle);
      if (!path) return SHELL_NOT_FOUND;
    }
  } else {
    path = PathOfFile(*request.value, request.operation == Operation::kAddPartition, status);
    if (!path) return status;
  }
  if (!path) return SHELL_OUT_OF_RESOURCES;
  const auto number = FreeNumber(target);
  if (!number) {
    (void)Print(Bcfg::kNoFreeNumber, kName);
    return SHELL_SUCCESS;
  }
  (void)Print(Bcfg::kTarget, *number);
  const OptionVariableName name(target.type, *number);
  auto option = MakeLoadOption(*number, target.type, kLoadOptionActive,
                               request.description.value_or(WideView(u"")), path->View(), {});
  if (!option || !WriteLoadOption(*option)) {
    (void)Print(Bcfg::kCannotSet, kName, name.View());
    return SHELL_INVALID_PARAMETER;
  }
  Vector<UINT16> order;
  const size_t index = std::min<size_t>(request.position, target.order.size());
  if (!order.Reserve(target.order.size() + 1)) return SHELL_OUT_OF_RESOURCES;
  for (UINT16 listed : target.order) (void)order.Append(listed);
  if (!order.Insert(index, *number)) return SHELL_OUT_OF_RESOURCES;
  if (!WriteOrder(target, order)) {
    (void)Print(Bcfg::kCannotWrite, kName, LoadOptionOrderName(target.type));
    return SHELL_INVALID_PARAMETER;
  }
  (void)PrintFormat(u"bcfg: Add %s as %x\n", name.View(), static_cast<UINT32>(index));
  return SHELL_SUCCESS;
}

// --- rm, mv --------------------------------------------------------------------------------

SHELL_STATUS Remove(BcfgTarget& target, UINTN position) {
  const OptionVariableName name(target.type, target.order[position]);
  if (!WriteGlobalVariable(name.View(), {})) {
    (void)Print(Bcfg::kCannotWrite, kName, name.View());
    return SHELL_INVALID_PARAMETER;
  }
  target.order.Erase(position);
  if (!WriteOrder(target, target.order)) {
    (void)Print(Bcfg::kCannotWrite, kName, LoadOptionOrderName(target.type));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Move(BcfgTarget& target, UINTN from, UINTN to) {
  const UINT16 number = target.order[from];
  target.order.Erase(from);
  if (!target.order.Insert(to, number)) return SHELL_OUT_OF_RESOURCES;
  if (!WriteOrder(target, target.order)) {
    (void)Print(Bcfg::kCannotWrite, kName, LoadOptionOrderName(target.type));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// --- mod -------------------------------------------------------------------------------------

// A new description: the rest of the option, every path of its list and its optional data,
// stays byte for byte.
SHELL_STATUS ModifyDescription(const OptionVariableName& name, WideView description) {
  auto data = ReadGlobalVariable(name.View());
  if (!data || !ParseLoadOption(data->View())) {
    (void)Print(Bcfg::kNoOptions);
    return SHELL_NOT_FOUND;
  }
  const ByteView bytes = data->View();
  size_t description_end = kFixedPart;
  while (LoadFrom<UINT16>(bytes, description_end) != 0) description_end += 2;
  const ByteView rest = bytes.subspan(description_end + 2);
  const size_t size = kFixedPart + (description.size() + 1) * sizeof(CHAR16) + rest.size();
  auto changed = Buffer::Allocate(size);
  if (!changed) return SHELL_OUT_OF_RESOURCES;
  std::memcpy(changed->data(), bytes.data(), kFixedPart);
  std::memcpy(changed->data() + kFixedPart, description.data(), description.size() * 2);
  std::memset(changed->data() + kFixedPart + description.size() * 2, 0, 2);
  std::memcpy(changed->data() + kFixedPart + (description.size() + 1) * 2, rest.data(),
              rest.size());
  if (!WriteGlobalVariable(name.View(), changed->View())) {
    (void)Print(Bcfg::kCannotSet, kName, name.View());
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Modify(CommandContext& context, BcfgTarget& target, const Request& request) {
  if (!request.value) return SHELL_INVALID_PARAMETER;
  const OptionVariableName name(target.type, target.order[request.position]);
  if (request.operation == Operation::kModify) return ModifyDescription(name, *request.value);
  SHELL_STATUS status = SHELL_INVALID_PARAMETER;
  Result<OwnedDevicePath> path = Failure(EFI_NOT_FOUND);
  if (request.operation == Operation::kModifyHandle) {
    EFI_HANDLE handle = context.Shell.Handles().IndexToHandle(request.handle_index);
    if (handle == nullptr) {
      (void)Print(Bcfg::kInvalidArgument, kName, u"Handle Number");
      return SHELL_INVALID_PARAMETER;
    }
    const Relations relations = RelationsOf(handle);
    const bool controller = relations.Any() || relations.path != nullptr;
    if (target.IsBoot()) {
      if (!controller) {
        (void)Print(Bcfg::kInvalidArgument, kName, u"Handle should point to controller.");
        return SHELL_NOT_FOUND;
      }
      path = relations.path != nullptr ? CopyOfPath(relations.path)
                                       : Result<OwnedDevicePath>(Failure(EFI_NOT_FOUND));
      if (!path) return SHELL_NOT_FOUND;
    } else {
      if (controller) {
        (void)Print(Bcfg::kInvalidArgument, kName, u"Handle should point to driver image.");
        return SHELL_NOT_FOUND;
      }
      path = ImageDevicePathOfDriver(handle);
      if (!path) return SHELL_NOT_FOUND;
    }
  } else {
    path = PathOfFile(*request.value, request.operation == Operation::kModifyPartition, status);
    if (!path) return status;
  }
  auto option = ReadLoadOption(name.View(), EFI_GLOBAL_VARIABLE);
  if (!option) {
    (void)Print(Bcfg::kNoOptions);
    return SHELL_NOT_FOUND;
  }
  // The new path is the whole list: paths that followed the old one belonged to it.
  option->DevicePath = std::move(*path);
  option->FurtherPaths = {};
  if (!WriteLoadOption(*option)) {
    (void)Print(Bcfg::kCannotSet, kName, name.View());
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// --- the command line -------------------------------------------------------------------------

std::optional<UINTN> HexWord(WideView word) {
  auto value = ParseNumberText(word, {.force_hex = true});
  if (!value) return std::nullopt;
  return static_cast<UINTN>(*value);
}

// Reads one sub-command's words; false after the message of the first fault.
bool ReadSubCommand(const SubCommand& sub, std::span<const WideView> words,
                    const BcfgTarget& target, Request& request, bool verbose) {
  request = Request{.operation = sub.operation};
  const size_t count = target.order.size();
  if (verbose && sub.operation != Operation::kDump) {
    (void)Print(Bcfg::kInvalidArgument, kName, u"-v (without dump)");
    return false;
  }
  bool ok = true;
  if (words.size() < sub.words) {
    (void)Print(Bcfg::kTooFewArguments, kName);
    ok = false;
  }
  auto position = [&](size_t at, bool below_count) -> std::optional<UINTN> {
    if (at >= words.size()) return std::nullopt;
    auto value = HexWord(words[at]);
    if (!value) {
      (void)Print(Bcfg::kInvalidArgument, kName, words[at]);
      return std::nullopt;
    }
    if (below_count && *value >= count) {
      (void)Print(Bcfg::kNumberLimit, kName, static_cast<UINT32>(count));
      return std::nullopt;
    }
    return value;
  };
  switch (sub.operation) {
    case Operation::kNone:
    case Operation::kDump:
      return ok;
    case Operation::kAdd:
    case Operation::kAddPartition:
    case Operation::kAddHandle: {
      auto at = position(0, false);
      if (!at) return false;
      request.position = *at;
      if (words.size() > 1) {
        request.value = words[1];
        if (sub.operation == Operation::kAddHandle) {
          auto handle = HexWord(words[1]);
          if (!handle) {
            (void)Print(Bcfg::kInvalidArgument, kName, words[1]);
            return false;
          }
          request.handle_index = *handle;
        }
      }
      if (words.size() > 2) request.description = words[2];
      return ok;
    }
    case Operation::kRemove: {
      auto at = position(0, true);
      if (!at) return false;
      request.position = *at;
      return ok;
    }
    case Operation::kMove: {
      auto first = position(0, true);
      if (!first) return false;
      auto second = position(1, true);
      if (!second) return false;
      if (*second == *first) {
        (void)Print(Bcfg::kNumberLimit, kName, static_cast<UINT32>(count));
        return false;
      }
      request.position = *first;
      request.second = *second;
      return ok;
    }
    default: {
      auto at = position(0, true);
      if (!at) return false;
      request.position = *at;
      if (words.size() > 1) {
        request.value = words[1];
        if (sub.operation == Operation::kModifyHandle) {
          auto handle = HexWord(words[1]);
          if (!handle) {
            (void)Print(Bcfg::kInvalidArgument, kName, words[1]);
            return false;
          }
          request.handle_index = *handle;
        }
      }
      return ok;
    }
  }
}

SHELL_STATUS RunBcfg(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const TextCollation& collation = context.Shell.Collation();
  const bool has_opt = arguments.HasOption(kOptionalData);
  const auto opt = arguments.GetOptionValue(kOptionalData);
  bool failed = false;
  if (has_opt && !opt) {
    (void)Print(Bcfg::kMissingFlagValue, kName, kOptionalData);
    failed = true;
  }
  const size_t count = arguments.CountPositionalValues();
  if (count < 3 && !(has_opt && count == 2)) {
    (void)Print(Bcfg::kTooFewArguments, kName);
    return SHELL_INVALID_PARAMETER;
  }
  const WideView kind = *arguments.GetPositionalValue(1);
  BcfgTarget target{.type = LoadOptionType::kBoot, .order = {}};
  if (collation.SameNoCase(kind, u"driver")) {
    target.type = LoadOptionType::kDriver;
  } else if (!collation.SameNoCase(kind, u"boot")) {
    (void)Print(Bcfg::kChooseTarget, kName);
    return SHELL_INVALID_PARAMETER;
  }
  if (failed) return SHELL_INVALID_PARAMETER;
  auto order = ReadGlobalVariable(LoadOptionOrderName(target.type));
  if (!order && order.error() != EFI_NOT_FOUND) return SHELL_OUT_OF_RESOURCES;
  if (order) {
    for (size_t at = 0; at + 1 < order->size(); at += 2) {
      if (!target.order.Append(LoadFrom<UINT16>(order->View(), at))) return SHELL_OUT_OF_RESOURCES;
    }
  }
  Vector<WideView> words;
  for (size_t position = 2; auto word = arguments.GetPositionalValue(position); ++position) {
    if (!words.Append(*word)) return SHELL_OUT_OF_RESOURCES;
  }
  Request request;
  bool use_opt = has_opt;
  for (size_t at = 0; at < words.size();) {
    const SubCommand* sub = nullptr;
    for (const SubCommand& candidate : kSubCommands) {
      if (collation.SameNoCase(words[at], candidate.word)) sub = &candidate;
    }
    if (sub == nullptr) {
      (void)Print(Bcfg::kInvalidArgument, kName, words[at]);
      return SHELL_INVALID_PARAMETER;
    }
    if (sub->operation == Operation::kDump && count > 3) {
      (void)Print(Bcfg::kTooManyArguments, kName);
      return SHELL_INVALID_PARAMETER;
    }
    const auto rest = std::span<const WideView>(words).subspan(at + 1);
    const auto taken = rest.first(std::min(rest.size(), sub->words));
    if (!ReadSubCommand(*sub, taken, target, request, arguments.HasOption(kVerbose)) ||
        rest.size() < sub->words) {
      return SHELL_INVALID_PARAMETER;
    }
    use_opt = false;
    at += 1 + sub->words;
  }
  switch (request.operation) {
    case Operation::kNone:
      return use_opt ? RunOptionalData(context, target, *opt) : SHELL_SUCCESS;
    case Operation::kDump:
      return Dump(target, arguments.HasOption(kVerbose));
    case Operation::kAdd:
    case Operation::kAddPartition:
    case Operation::kAddHandle:
      return Add(context, target, request);
    case Operation::kRemove:
      return Remove(target, request.position);
    case Operation::kMove:
      return Move(target, request.position, request.second);
    default:
      return Modify(context, target, request);
  }
}

constexpr EFI_GUID kBcfgPackageList = {
    0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};
constexpr UINT16 kBcfgHelpId = 27;

}  // namespace

constinit const CommandSpec kBcfgCommand = {.Name = u"bcfg",
                                            .Options = kBcfgOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintBcfgUnknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunBcfg};

Result<> RegisterBcfgCommand(CommandRegistry& registry, EFI_HANDLE image, WideView profile) {
  if (registry.IsCommandRegistered(kName)) return {};
  static constexpr CommandRow kBcfgRows[] = {
      {kName, BuiltInHandler<kBcfgCommand>, kBcfgHelpId, kBcfgManual, false}};
  return RegisterCommandSet(registry, image,
                            {.package_list = kBcfgPackageList,
                             .messages = kBcfgMessages,
                             .manual_name = kShellCommandsManual,
                             .profile = profile,
                             .commands = kBcfgRows,
                             .aliases = {}});
}
