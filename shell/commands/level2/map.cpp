// map: lists the mappings of file systems and block devices, gives a device a name, deletes
// names, and makes the mappings again.
#include "base/device_path/device_path.h"
#include "base/device_path/reader.h"
#include "base/pool.h"
#include "base/services.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/number_text.h"
#include "shell/lib/protocol_names.h"
#include "uefi/block_io.h"

namespace {

constexpr WideView kDelete = u"-d";
constexpr WideView kReset = u"-r";
constexpr WideView kVerbose = u"-v";
constexpr WideView kConsistent = u"-c";
constexpr WideView kNormal = u"-f";
constexpr WideView kUpdate = u"-u";
constexpr WideView kType = u"-t";
constexpr WideView kStandardFormat = u"-sfo";
constexpr CommandOptionSpec kMapOptions[] = {
    {kDelete, OptionValue},    {kReset, OptionFlag},          {kVerbose, OptionFlag},
    {kConsistent, OptionFlag}, {kNormal, OptionFlag},         {kUpdate, OptionFlag},
    {kType, OptionValue},      {kStandardFormat, OptionValue}};

constexpr UINT32 kFloppyHid = 0x0604;

struct Listing {
  std::optional<WideView> type_pattern;
  bool normal;
  bool consistent;
  bool verbose;
  bool sfo;
  std::optional<WideView> filter;
  bool shown = false;
};

// A name of the list with the digits at its end (and its ':') cut: FS12: becomes FS.
WideView Stem(WideView name) {
  while (!name.empty() && name.back() >= u'0' && name.back() <= u':') name.remove_suffix(1);
  return name;
}

// The names of a device's list one by one (empty names skipped).
template <typename Visit>
void ForEachName(WideView list, Visit visit) {
  while (!list.empty()) {
    const size_t end = list.find(u';');
    const WideView name = list.substr(0, end);
    if (!name.empty() && !visit(name)) return;
    if (end == WideView::npos) return;
    list.remove_prefix(end + 1);
  }
}

std::optional<WideView> FindName(WideView list, WideView pattern, bool cut_digits,
                                 const TextCollation& collation, bool by_pattern) {
  std::optional<WideView> found;
  ForEachName(list, [&](WideView name) {
    const WideView compared = cut_digits ? Stem(name) : name;
    const bool matches =
        by_pattern ? collation.MatchesPattern(compared, pattern) : compared == pattern;
    if (matches) found = name;
    return !matches;
  });
  return found;
}

const CHAR16* MediaTypeOf(const EFI_DEVICE_PATH_PROTOCOL* path, bool& removable) {
  removable = false;
  const size_t size = BoundedDevicePathSize(path);
  auto view = DevicePathView::Parse(ByteView(reinterpret_cast<const UINT8*>(path), size));
  const CHAR16* media = u"Unknown";
  bool messaging_seen = false;
  if (!view) return media;
  for (DevicePathNode node : view->Nodes()) {
    if (node.Type() == MESSAGING_DEVICE_PATH && !messaging_seen) {
      messaging_seen = true;
      removable = node.SubType() == MSG_SCSI_DP || node.SubType() == MSG_USB_DP;
    }
    if (node.Is(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) return u"HardDisk";
    if (node.Is(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP)) return u"CD-Rom";
    if (node.Type() == ACPI_DEVICE_PATH && node.Data().size() >= 4 &&
        (LoadFrom<UINT32>(node.Data()) >> 16) == kFloppyHid) {
      media = u"Floppy";
    }
  }
  return media;
}

bool ShowOneMapping(CommandContext& context, EFI_HANDLE handle, Listing& listing) {
  const TextCollation& collation = context.Shell.Collation();
  EFI_GUID guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (EFI_ERROR(
          TheBootServices()->HandleProtocol(handle, &guid, reinterpret_cast<void**>(&path)))) {
    return false;
  }
  const CHAR16* names = ShellProtocol().GetMapFromDevicePath(&path);
  if (names == nullptr) return false;
  const WideView list = names;
  bool show = false;
  WideString filter;
  if (listing.filter) {
    (void)filter.Append(*listing.filter);
    if (filter.empty() || filter[filter.size() - 1] != u':') (void)filter.Append(u':');
    show = FindName(list, filter, false, collation, true).has_value();
  } else if (listing.consistent) {
    for (WideView pattern :
         {WideView(u"HD*"), WideView(u"CD*"), WideView(u"F*"), WideView(u"FP*")}) {
      show = show || FindName(list, pattern, true, collation, true).has_value();
    }
  } else if (listing.normal) {
    show = FindName(list, u"FS", true, collation, false) ||
           FindName(list, u"BLK", true, collation, false);
  } else if (listing.type_pattern) {
    show = FindName(list, *listing.type_pattern, true, collation, true).has_value();
  }
  if (!show) return false;
  WideView first = list.substr(0, list.find(u';'));
  WideView aliases = first.size() < list.size() ? list.substr(first.size() + 1) : WideView(u"");
  WideString rest;
  if (listing.consistent && !listing.filter) {
    for (WideView pattern :
         {WideView(u"HD*"), WideView(u"CD*"), WideView(u"FP*"), WideView(u"F*")}) {
      auto found = FindName(list.substr(first.size()), pattern, true, collation, true);
      if (!found) continue;
      const WideView chosen = *found;
      ForEachName(list, [&](WideView name) {
        if (name.data() != chosen.data()) {
          if (!rest.empty()) (void)rest.Append(u';');
          (void)rest.Append(name);
        }
        return true;
      });
      first = chosen;
      aliases = rest.View();
      break;
    }
  }
  Pooled<CHAR16> text = DevicePathAsText(path, true, false);
  const WideView path_text = text ? ViewOf(text.get()) : WideView(u"");
  listing.shown = true;
  if (listing.sfo) {
    (void)Print(Level2::kMappingRow, first, path_text,
                listing.consistent ? WideView(u"") : aliases);
    return true;
  }
  (void)Print(Level2::kMapping, first, aliases, path_text);
  if (listing.verbose && !listing.type_pattern) {
    bool removable = false;
    const CHAR16* media = MediaTypeOf(path, removable);
    WideString mapping;
    (void)mapping.Append(first);
    const CHAR16* directory = ShellProtocol().GetCurDir(mapping.c_str());
    (void)Print(Level2::kMappingVerbose, context.Shell.Handles().HandleToIndex(handle), media,
                removable ? u"Yes" : u"No", ViewOf(directory));
  }
  return true;
}

SHELL_STATUS ShowMappings(CommandContext& context, Listing listing, bool header) {
  if (!listing.normal && !listing.consistent && !listing.type_pattern && !listing.filter) {
    (void)Print(Level2::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  WideString pattern;
  if (listing.type_pattern) {
    const WideView type = *listing.type_pattern;
    if (type.size() < 2 ||
        !(type.starts_with(u"cd") || type.starts_with(u"hd") || type.starts_with(u"fp"))) {
      (void)Print(Level2::kInvalidArgument, context.Name, type);
      return SHELL_INVALID_PARAMETER;
    }
    if (!pattern.Append(type.substr(0, 2)) || !pattern.Append(u'*')) return SHELL_OUT_OF_RESOURCES;
    listing.type_pattern = pattern.View();
  }
  if (header) {
    if (listing.sfo) {
      (void)Print(Level2::kShellCommand, u"map");
    } else {
      (void)Print(Level2::kMappingHeader);
    }
  }
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  auto file_systems = ListHandlesByProtocol(boot, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  auto blocks = ListHandlesByProtocol(boot, &EFI_BLOCK_IO_PROTOCOL_GUID);
  for (EFI_HANDLE handle : std::move(file_systems).value_or(Vector<EFI_HANDLE>())) {
    (void)ShowOneMapping(context, handle, listing);
  }
  for (EFI_HANDLE handle : std::move(blocks).value_or(Vector<EFI_HANDLE>())) {
    EFI_GUID guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    void* interface = nullptr;
    if (!EFI_ERROR(boot.HandleProtocol(handle, &guid, &interface))) continue;
    (void)ShowOneMapping(context, handle, listing);
  }
  if (!listing.shown) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut;
    const INTN row = out->Mode->CursorRow > 0 ? out->Mode->CursorRow - 1 : 0;
    if (listing.filter) {
      (void)PrintMessageAt(out->Mode->CursorColumn, row, Level2::kCannotFindMapping, context.Name,
                           *listing.filter);
    } else {
      (void)PrintMessageAt(out->Mode->CursorColumn, row, Level2::kNoMappingFound, context.Name);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DeleteMappings(CommandContext& context, WideView pattern) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  const TextCollation& collation = context.Shell.Collation();
  bool deleted = false;
  auto try_handle = [&](EFI_HANDLE handle) {
    EFI_GUID guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    if (EFI_ERROR(boot.HandleProtocol(handle, &guid, reinterpret_cast<void**>(&path)))) return;
    const CHAR16* names = ShellProtocol().GetMapFromDevicePath(&path);
    if (names == nullptr) return;
    auto found = FindName(names, pattern, false, collation, true);
    if (!found) return;
    WideString name;
    if (!name.Append(*found)) return;
    if (!EFI_ERROR(ShellProtocol().SetMap(nullptr, name.c_str()))) deleted = true;
  };
  auto with_paths = ListHandlesByProtocol(boot, &EFI_DEVICE_PATH_PROTOCOL_GUID);
  for (EFI_HANDLE handle : std::move(with_paths).value_or(Vector<EFI_HANDLE>())) try_handle(handle);
  if (deleted) return SHELL_SUCCESS;
  (void)Print(Level2::kCannotFindMapping, context.Name, pattern);
  return SHELL_INVALID_PARAMETER;
}

// Block devices that are not partitions are read once, so that a changed medium is noticed.
void ProbeMedia() {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  auto blocks = ListHandlesByProtocol(boot, &EFI_BLOCK_IO_PROTOCOL_GUID);
  for (EFI_HANDLE handle : std::move(blocks).value_or(Vector<EFI_HANDLE>())) {
    EFI_GUID guid = EFI_BLOCK_IO_PROTOCOL_GUID;
    EFI_BLOCK_IO_PROTOCOL* block = nullptr;
    if (EFI_ERROR(boot.HandleProtocol(handle, &guid, reinterpret_cast<void**>(&block))) ||
        block->Media == nullptr || block->Media->LogicalPartition) {
      continue;
    }
    (void)block->ReadBlocks(block, block->Media->MediaId, 0, 0, nullptr);
  }
}

SHELL_STATUS NameDevice(CommandContext& context, WideView name, WideView target) {
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  EFI_HANDLE handle = nullptr;
  if (IsNumberText(target, true)) {
    const UINT64 index = NumberFromText(target);
    handle = context.Shell.Handles().IndexToHandle(static_cast<UINTN>(index));
  }
  if (handle == nullptr && (target.empty() || target.back() != u':')) {
    (void)Print(Level2::kInvalidArgument, context.Name, target);
    return SHELL_INVALID_PARAMETER;
  }
  WideView bare = name;
  if (!bare.empty() && bare.back() == u':') bare.remove_suffix(1);
  bool valid = !bare.empty();
  for (CHAR16 c : bare) {
    valid =
        valid && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
  }
  if (!valid) {
    (void)Print(Level2::kInvalidArgument, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  WideString full;
  if (!full.Append(bare) || !full.Append(u':')) return SHELL_OUT_OF_RESOURCES;
  if (handle != nullptr) {
    EFI_GUID guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    if (EFI_ERROR(
            TheBootServices()->HandleProtocol(handle, &guid, reinterpret_cast<void**>(&path)))) {
      (void)Print(Level2::kNoMappableTarget, context.Name, target);
      return SHELL_DEVICE_ERROR;
    }
  } else {
    WideString mapping;
    if (!mapping.Append(target)) return SHELL_OUT_OF_RESOURCES;
    path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        ShellProtocol().GetDevicePathFromMap(mapping.c_str()));
    if (path == nullptr) {
      (void)Print(Level2::kInvalidArgument, context.Name, target);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const EFI_STATUS status = ShellProtocol().SetMap(path, full.c_str());
  if (EFI_ERROR(status)) {
    (void)Print(Level2::kNoMappableTarget, context.Name, target);
    return SHELL_DEVICE_ERROR;
  }
  return ShowMappings(context,
                      {.type_pattern = std::nullopt,
                       .normal = false,
                       .consistent = false,
                       .verbose = false,
                       .sfo = false,
                       .filter = full.View()},
                      true);
}

SHELL_STATUS RunMap(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  const size_t words = arguments.CountPositionalValues();
  if (words > 3) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool reset = arguments.HasOption(kReset);
  const bool consistent = arguments.HasOption(kConsistent);
  const bool normal = arguments.HasOption(kNormal);
  const bool update = arguments.HasOption(kUpdate);
  const bool typed = arguments.HasOption(kType);
  const bool verbose = arguments.HasOption(kVerbose);
  const bool sfo = arguments.HasOption(kStandardFormat);
  if (arguments.HasOption(kDelete)) {
    if (reset || verbose || consistent || normal || update || typed) {
      (void)Print(Level2::kParametersConflict, context.Name);
      return SHELL_INVALID_PARAMETER;
    }
    auto pattern = arguments.GetOptionValue(kDelete);
    if (!pattern) {
      (void)Print(Level2::kTooFewArguments, context.Name);
      return SHELL_INVALID_PARAMETER;
    }
    return DeleteMappings(context, *pattern);
  }
  auto name = arguments.GetPositionalValue(1);
  if (reset || consistent || normal || update || typed) {
    ProbeMedia();
    Result<> rebuilt;
    if (reset) rebuilt = context.Shell.RebuildMappings();
    if (rebuilt && update) rebuilt = context.Shell.MapNewFileSystems();
    if (!rebuilt) {
      (void)Print(Level2::kStatus, context.Name, rebuilt.error());
      return SHELL_UNSUPPORTED;
    }
    Listing listing{.type_pattern = std::nullopt,
                    .normal = !typed && !consistent && !normal ? true : normal,
                    .consistent = consistent,
                    .verbose = verbose,
                    .sfo = sfo,
                    .filter = name};
    if (!typed) return ShowMappings(context, listing, true);
    SHELL_STATUS result = SHELL_SUCCESS;
    WideView types = arguments.GetOptionValue(kType).value_or(WideView(u""));
    bool header = true;
    while (true) {
      const size_t comma = types.find(u',');
      listing.type_pattern = types.substr(0, comma);
      const SHELL_STATUS one = ShowMappings(context, listing, header);
      if (result == SHELL_SUCCESS) result = one;
      header = false;
      if (comma == WideView::npos) break;
      types.remove_prefix(comma + 1);
    }
    return result;
  }
  if (auto target = arguments.GetPositionalValue(2)) return NameDevice(context, *name, *target);
  if (!name) {
    return ShowMappings(context,
                        {.type_pattern = std::nullopt,
                         .normal = true,
                         .consistent = false,
                         .verbose = verbose,
                         .sfo = sfo,
                         .filter = std::nullopt},
                        true);
  }
  return ShowMappings(context,
                      {.type_pattern = std::nullopt,
                       .normal = false,
                       .consistent = false,
                       .verbose = false,
                       .sfo = sfo,
                       .filter = name},
                      true);
}

}  // namespace

constinit const CommandSpec kMapCommand = {.Name = u"map",
                                           .Options = kMapOptions,
                                           .AllowNumbers = false,
                                           .UnknownOption = PrintLevel2Unknown,
                                           .ParseFailed = OutOfResourcesOnParseFailure,
                                           .Run = RunMap};
