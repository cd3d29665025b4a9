#include "ui/forms/lib/form_settings.h"

#include <cstring>

#include "base/buffer.h"
#include "base/device_path/device_path.h"
#include "base/services.h"
#include "base/wide_string.h"
#include "ui/forms/lib/config_string.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_reader.h"

namespace {

constexpr size_t kVarStoreNameAt = sizeof(EFI_IFR_VARSTORE);
constexpr size_t kVarStoreEfiNameAt = sizeof(EFI_IFR_VARSTORE_EFI);
constexpr size_t kVarStoreIdAt = offsetof(EFI_IFR_CHECKBOX, Question.VarStoreId);
constexpr size_t kVarOffsetAt = offsetof(EFI_IFR_CHECKBOX, Question.VarStoreInfo);
constexpr size_t kQuestionFlagsAt = offsetof(EFI_IFR_CHECKBOX, Flags);
constexpr size_t kBoundsAt = sizeof(EFI_IFR_NUMERIC_HEAD);
constexpr size_t kStringMaxAt = offsetof(EFI_IFR_STRING, MaxSize);

// The NUL-terminated 8-bit name at `at` equals `name`.
bool NameMatches(const IfrOpView& opcode, size_t at, WideView name) {
  const ByteView bytes = opcode.Bytes();
  for (size_t i = 0;; ++i) {
    if (at + i >= bytes.size()) return false;
    const UINT8 c = bytes[at + i];
    if (c == 0) return i == name.size();
    if (i >= name.size() || name[i] != c) return false;
  }
}

std::optional<EFI_VARSTORE_ID> VarStoreIdOf(const IfrOpView& opcode, const EFI_GUID& guid,
                                            WideView name) {
  if (opcode.OpCode() == EFI_IFR_VARSTORE_OP &&
      opcode.Field<EFI_GUID>(offsetof(EFI_IFR_VARSTORE, Guid)) == guid &&
      NameMatches(opcode, kVarStoreNameAt, name)) {
    return opcode.U16(offsetof(EFI_IFR_VARSTORE, VarStoreId));
  }
  if (opcode.OpCode() == EFI_IFR_VARSTORE_EFI_OP &&
      opcode.Field<EFI_GUID>(offsetof(EFI_IFR_VARSTORE_EFI, Guid)) == guid &&
      NameMatches(opcode, kVarStoreEfiNameAt, name)) {
    return opcode.U16(offsetof(EFI_IFR_VARSTORE_EFI, VarStoreId));
  }
  return std::nullopt;
}

// Little-endian value of `width` bytes at `offset`, when they lie inside the settings.
std::optional<UINT64> StoredValue(ByteView settings, size_t offset, size_t width) {
  if (offset > settings.size() || width > settings.size() - offset) return std::nullopt;
  UINT64 value = 0;
  std::memcpy(&value, settings.data() + offset, width);
  return value;
}

INT64 SignExtend(UINT64 value, size_t width) {
  const unsigned shift = static_cast<unsigned>(64 - 8 * width);
  return static_cast<INT64>(value << shift) >> shift;
}

bool NumericAllowed(const IfrOpView& opcode, UINT64 value, size_t width) {
  const UINT8 flags = opcode.U8(kQuestionFlagsAt);
  UINT64 minimum = 0;
  UINT64 maximum = 0;
  const ByteView bytes = opcode.Bytes();
  if (!opcode.Has(kBoundsAt, 2 * width)) return false;
  std::memcpy(&minimum, bytes.data() + kBoundsAt, width);
  std::memcpy(&maximum, bytes.data() + kBoundsAt + width, width);
  if ((flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_INT_DEC) {
    const INT64 signed_value = SignExtend(value, width);
    return SignExtend(minimum, width) <= signed_value && signed_value <= SignExtend(maximum, width);
  }
  return minimum <= value && value <= maximum;
}

// Characters of the string stored at `offset`, up to its NUL or the end of the settings.
size_t StoredStringLength(ByteView settings, size_t offset) {
  size_t length = 0;
  while (offset + 2 * length + 1 < settings.size() &&
         LoadFrom<UINT16>(settings, offset + 2 * length) != 0) {
    ++length;
  }
  return length;
}

class SettingsWalk {
 public:
  SettingsWalk(const EFI_GUID& guid, WideView name, ByteView settings)
      : guid_(guid), name_(name), settings_(settings) {}

  Result<> Walk(ByteView opcodes) {
    IfrReader reader(opcodes);
    while (auto next = TRY(reader.Next())) {
      const IfrOpView opcode = *next;
      if (auto id = VarStoreIdOf(opcode, guid_, name_)) {
        store_ = *id;
        found_ = true;
      }
      if (open_one_of_ && reader.Depth() <= one_of_depth_) Close();
      if (open_one_of_ && opcode.OpCode() == EFI_IFR_ONE_OF_OPTION_OP &&
          reader.Depth() == one_of_depth_ + 1) {
        const UINT8 type = opcode.U8(offsetof(EFI_IFR_ONE_OF_OPTION, Type));
        const size_t size = IfrValueSize(type);
        UINT64 option = 0;
        if (size != 0 && size <= sizeof(option) && opcode.Has(kIfrOneOfOptionHeadSize, size)) {
          std::memcpy(&option, opcode.Bytes().data() + kIfrOneOfOptionHeadSize, size);
          if (option == one_of_value_) one_of_matched_ = true;
        }
      }
      if (found_ && opcode.HasQuestionHeader() && opcode.U16(kVarStoreIdAt) == store_) {
        Question(opcode, reader.Depth());
      }
    }
    TRY(reader.Finish());
    if (open_one_of_) Close();
    if (!found_) return Failure(EFI_NOT_FOUND);
    return {};
  }

  bool Allowed() const { return allowed_; }

 private:
  void Question(const IfrOpView& opcode, size_t depth) {
    const size_t offset = opcode.U16(kVarOffsetAt);
    const UINT8 flags = opcode.U8(kQuestionFlagsAt);
    const size_t width = size_t{1} << (flags & EFI_IFR_NUMERIC_SIZE);
    switch (opcode.OpCode()) {
      case EFI_IFR_ONE_OF_OP: {
        const auto value = StoredValue(settings_, offset, width);
        if (!value) {
          allowed_ = false;
          return;
        }
        open_one_of_ = true;
        one_of_matched_ = false;
        one_of_value_ = *value;
        one_of_depth_ = depth - (opcode.Scope() ? 1 : 0);
        return;
      }
      case EFI_IFR_NUMERIC_OP: {
        const auto value = StoredValue(settings_, offset, width);
        if (!value || !NumericAllowed(opcode, *value, width)) allowed_ = false;
        return;
      }
      case EFI_IFR_CHECKBOX_OP: {
        const auto value = StoredValue(settings_, offset, 1);
        if (!value || *value > 1) allowed_ = false;
        return;
      }
      case EFI_IFR_STRING_OP:
        if (offset >= settings_.size() ||
            StoredStringLength(settings_, offset) > opcode.U8(kStringMaxAt)) {
          allowed_ = false;
        }
        return;
      default:
        return;
    }
  }

  void Close() {
    if (!one_of_matched_) allowed_ = false;
    open_one_of_ = false;
  }

  const EFI_GUID& guid_;
  WideView name_;
  ByteView settings_;
  EFI_VARSTORE_ID store_ = 0;
  bool found_ = false;
  bool allowed_ = true;
  bool open_one_of_ = false;
  bool one_of_matched_ = false;
  UINT64 one_of_value_ = 0;
  size_t one_of_depth_ = 0;
};

// The routing answer to a request, or to everything.
Result<Pooled<CHAR16>> Answer(EFI_HII_CONFIG_ROUTING_PROTOCOL* routing, const CHAR16* header) {
  EFI_STRING results = nullptr;
  if (header == nullptr) {
    TRY_STATUS(routing->ExportConfig(routing, &results));
  } else {
    EFI_STRING progress = nullptr;
    TRY_STATUS(routing->ExtractConfig(routing, const_cast<CHAR16*>(header), &progress, &results));
  }
  if (results == nullptr) return Failure(EFI_NOT_FOUND);
  return Pooled<CHAR16>::Adopt(results);
}

// The headers of the answer's varstores, each once (alternative configurations repeat them).
Result<Vector<ConfigHeader>> HeadersOf(WideView answer) {
  Vector<ConfigHeader> headers;
  for (size_t at = 0; at < answer.size();) {
    ConfigStringReader reader(answer.substr(at));
    ConfigHeader header = TRY(reader.ReadHeader());
    const size_t end = at + header.End;
    const WideView rest = answer.substr(end);
    const size_t next = rest.find(u"&GUID=");
    if (!rest.starts_with(u"&ALTCFG=")) TRY(headers.Append(std::move(header)));
    if (next == WideView::npos) break;
    at = end + next + 1;
  }
  return headers;
}

// The package list published for the driver handle of `path`.
Result<Buffer> ListOfPath(ByteView path) {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database == nullptr) return Failure(EFI_NOT_FOUND);
  for (EFI_HII_HANDLE handle : TRY(ListHiiHandles())) {
    EFI_HANDLE driver = nullptr;
    if (EFI_ERROR(database->GetPackageListHandle(database, handle, &driver))) continue;
    const EFI_DEVICE_PATH_PROTOCOL* own = DevicePathOfHandle(driver);
    if (own == nullptr) continue;
    const size_t size = BoundedDevicePathSize(own);
    if (size == path.size() && std::memcmp(own, path.data(), size) == 0) {
      return ExportPackageList(handle);
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<UINT16> VarStoreSize(ByteView list, const EFI_GUID& guid, WideView name) {
  auto reader = TRY(HiiPackageListReader::Open(list));
  while (auto package = TRY(reader.Next())) {
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader ifr(package->Body());
    while (auto next = TRY(ifr.Next())) {
      if (!VarStoreIdOf(*next, guid, name)) continue;
      return next->OpCode() == EFI_IFR_VARSTORE_OP
                 ? next->U16(offsetof(EFI_IFR_VARSTORE, Size))
                 : next->U16(offsetof(EFI_IFR_VARSTORE_EFI, Size));
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<bool> HeaderAllowed(EFI_HII_CONFIG_ROUTING_PROTOCOL* routing, CHAR16* answer,
                           const ConfigHeader& header) {
  const Buffer list = TRY(ListOfPath(header.Path.View()));
  const UINT16 size = TRY(VarStoreSize(list.View(), header.Guid, header.Name.View()));
  EFI_STRING current = nullptr;
  TRY_STATUS(routing->GetAltConfig(
      routing, answer, &header.Guid, const_cast<CHAR16*>(header.Name.c_str()),
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(header.Path.View().data()), nullptr,
      &current));
  const auto owned = Pooled<CHAR16>::Adopt(current);
  Buffer settings = TRY(Buffer::Zeroed(size));
  UINTN room = settings.size();
  EFI_STRING progress = nullptr;
  TRY_STATUS(routing->ConfigToBlock(routing, current, settings.data(), &room, &progress));
  return SettingsAllowedByForm(list.View(), header.Guid, header.Name.View(), settings.View());
}

}  // namespace

Result<bool> SettingsAllowedByForm(ByteView list, const EFI_GUID& guid, WideView name,
                                   ByteView settings) {
  auto reader = TRY(HiiPackageListReader::Open(list));
  bool any = false;
  bool allowed = true;
  while (auto package = TRY(reader.Next())) {
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    SettingsWalk walk(guid, name, settings);
    auto walked = walk.Walk(package->Body());
    if (!walked && walked.error() == EFI_NOT_FOUND) continue;
    TRY(walked);
    any = true;
    allowed = allowed && walk.Allowed();
  }
  if (!any) return Failure(EFI_NOT_FOUND);
  return allowed;
}

bool ValidateFormSettings(const CHAR16* header) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return false;
  auto answer = Answer(routing, header);
  if (!answer) return false;
  auto headers = HeadersOf(ViewOf(answer->get()));
  if (!headers) return false;
  for (const ConfigHeader& each : *headers) {
    auto allowed = HeaderAllowed(routing, answer->get(), each);
    if (!allowed || !*allowed) return false;
  }
  return true;
}

bool ApplyFormDefaults(const CHAR16* header, EFI_DEFAULT_ID default_id) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return false;
  auto answer = Answer(routing, header);
  if (!answer) return false;
  auto headers = HeadersOf(ViewOf(answer->get()));
  if (!headers) return false;
  for (const ConfigHeader& each : *headers) {
    EFI_STRING defaults = nullptr;
    if (EFI_ERROR(routing->GetAltConfig(
            routing, answer->get(), &each.Guid, const_cast<CHAR16*>(each.Name.c_str()),
            reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(each.Path.View().data()), &default_id,
            &defaults))) {
      return false;
    }
    const auto owned = Pooled<CHAR16>::Adopt(defaults);
    EFI_STRING progress = nullptr;
    if (EFI_ERROR(routing->RouteConfig(routing, defaults, &progress))) return false;
  }
  return true;
}
