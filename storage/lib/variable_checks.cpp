// The property table, the check handlers and the rules for the UEFI-defined variables.
#include "storage/lib/variable_checks.h"

#include "storage/lib/guids.h"
#include "storage/lib/variable_attributes.h"

namespace nv {
namespace {

constexpr UINT16 kRo = kVarCheckReadOnly;

enum class Content : UINT8 { kNone, kAscii, kDevicePath, kSizeMultiple, kLoadOption, kKeyOption };

struct Rule {
  const char16_t* name;
  const EFI_GUID* guid;
  UINT16 property;
  UINT32 attributes;
  UINTN min_size;
  UINTN max_size;
  Content content;
};

constexpr const EFI_GUID* kGlobal = &EFI_GLOBAL_VARIABLE;
constexpr const EFI_GUID* kImageDb = &EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr const EFI_GUID* kHwErr = &EFI_HARDWARE_ERROR_VARIABLE;

constexpr Rule kNamedRules[] = {
    {u"LangCodes", kGlobal, 0, kBs | kRt, 1, kAnySize, Content::kAscii},
    {u"Lang", kGlobal, 0, kNv | kBs | kRt, 1, kAnySize, Content::kAscii},
    {u"Timeout", kGlobal, 0, kNv | kBs | kRt, 2, 2, Content::kNone},
    {u"PlatformLangCodes", kGlobal, 0, kBs | kRt, 1, kAnySize, Content::kAscii},
    {u"PlatformLang", kGlobal, 0, kNv | kBs | kRt, 1, kAnySize, Content::kAscii},
    {u"ConIn", kGlobal, 0, kNv | kBs | kRt, 4, kAnySize, Content::kDevicePath},
    {u"ConOut", kGlobal, 0, kNv | kBs | kRt, 4, kAnySize, Content::kDevicePath},
    {u"ErrOut", kGlobal, 0, kNv | kBs | kRt, 4, kAnySize, Content::kDevicePath},
    {u"ConInDev", kGlobal, 0, kBs | kRt, 4, kAnySize, Content::kDevicePath},
    {u"ConOutDev", kGlobal, 0, kBs | kRt, 4, kAnySize, Content::kDevicePath},
    {u"ErrOutDev", kGlobal, 0, kBs | kRt, 4, kAnySize, Content::kDevicePath},
    {u"BootOrder", kGlobal, 0, kNv | kBs | kRt, 2, kAnySize, Content::kSizeMultiple},
    {u"DriverOrder", kGlobal, 0, kNv | kBs | kRt, 2, kAnySize, Content::kSizeMultiple},
    {u"SysPrepOrder", kGlobal, 0, kNv | kBs | kRt, 2, kAnySize, Content::kSizeMultiple},
    {u"BootNext", kGlobal, 0, kNv | kBs | kRt, 2, 2, Content::kNone},
    {u"BootCurrent", kGlobal, 0, kBs | kRt, 2, 2, Content::kNone},
    {u"BootOptionSupport", kGlobal, 0, kBs | kRt, 4, 4, Content::kNone},
    {u"HwErrRecSupport", kGlobal, 0, kNv | kBs | kRt, 2, 2, Content::kNone},
    {u"SetupMode", kGlobal, kRo, kBs | kRt, 1, 1, Content::kNone},
    {u"KEK", kGlobal, 0, kNv | kBs | kRt | kAt, 1, kAnySize, Content::kNone},
    {u"PK", kGlobal, 0, kNv | kBs | kRt | kAt, 1, kAnySize, Content::kNone},
    {u"SignatureSupport", kGlobal, kRo, kBs | kRt, 16, kAnySize, Content::kSizeMultiple},
    {u"SecureBoot", kGlobal, kRo, kBs | kRt, 1, 1, Content::kNone},
    {u"KEKDefault", kGlobal, kRo, kBs | kRt, 1, kAnySize, Content::kNone},
    {u"PKDefault", kGlobal, kRo, kBs | kRt, 1, kAnySize, Content::kNone},
    {u"dbDefault", kGlobal, kRo, kBs | kRt, 1, kAnySize, Content::kNone},
    {u"dbxDefault", kGlobal, kRo, kBs | kRt, 1, kAnySize, Content::kNone},
    {u"dbtDefault", kGlobal, kRo, kBs | kRt, 1, kAnySize, Content::kNone},
    {u"OsIndicationsSupported", kGlobal, 0, kBs | kRt, 8, 8, Content::kNone},
    {u"OsIndications", kGlobal, 0, kNv | kBs | kRt, 8, 8, Content::kNone},
    {u"VendorKeys", kGlobal, kRo, kBs | kRt, 1, 1, Content::kNone},
    {u"db", kImageDb, 0, kNv | kBs | kRt | kAt, 1, kAnySize, Content::kNone},
    {u"dbx", kImageDb, 0, kNv | kBs | kRt | kAt, 1, kAnySize, Content::kNone},
    {u"dbt", kImageDb, 0, kNv | kBs | kRt | kAt, 1, kAnySize, Content::kNone},
};

// Names whose last four characters stand for an upper-case hexadecimal number.
constexpr Rule kWildcardRules[] = {
    {u"Boot####", kGlobal, 0, kNv | kBs | kRt, 6, kAnySize, Content::kLoadOption},
    {u"Driver####", kGlobal, 0, kNv | kBs | kRt, 6, kAnySize, Content::kLoadOption},
    {u"SysPrep####", kGlobal, 0, kNv | kBs | kRt, 6, kAnySize, Content::kLoadOption},
    {u"Key####", kGlobal, 0, kNv | kBs | kRt, 10, 22, Content::kKeyOption},
    {u"PlatformRecovery####", kGlobal, 0, kBs | kRt, 6, kAnySize, Content::kLoadOption},
    {u"HwErrRec####", kHwErr, 0, kNv | kBs | kRt | kHr, 1, kAnySize, Content::kNone},
};
static_assert(std::size(kWildcardRules) == 6);

constexpr size_t kHexDigits = 4;
constexpr size_t kHwErrRecLength = 12;

size_t LengthOf(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

CHAR16 CharAt(NameBytes name, size_t index) { return LoadFrom<CHAR16>(name, index * 2); }
size_t CharsOf(NameBytes name) { return name.size() / 2 - 1; }

bool EqualsText(NameBytes name, const char16_t* text) {
  const size_t length = LengthOf(text);
  if (CharsOf(name) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (CharAt(name, i) != text[i]) return false;
  }
  return true;
}

bool IsUpperHex(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

bool MatchesPattern(NameBytes name, const char16_t* pattern) {
  const size_t length = LengthOf(pattern);
  if (CharsOf(name) != length) return false;
  for (size_t i = 0; i < length - kHexDigits; ++i) {
    if (CharAt(name, i) != pattern[i]) return false;
  }
  for (size_t i = length - kHexDigits; i < length; ++i) {
    if (!IsUpperHex(CharAt(name, i))) return false;
  }
  return true;
}

VarCheckProperty PropertyOf(const Rule& rule) {
  return {kVarCheckPropertyRevision, rule.property, rule.attributes, rule.min_size, rule.max_size};
}

const Rule* ContentRuleFor(NameBytes name) {
  for (const Rule& rule : kNamedRules) {
    if (*rule.guid == EFI_GLOBAL_VARIABLE && EqualsText(name, rule.name)) return &rule;
  }
  for (const Rule& rule : kWildcardRules) {
    if (*rule.guid == EFI_GLOBAL_VARIABLE && MatchesPattern(name, rule.name)) return &rule;
  }
  return nullptr;
}

bool HasAsciiTerminator(ByteView data) {
  for (uint8_t byte : data) {
    if (byte == 0) return true;
  }
  return false;
}

// EFI_LOAD_OPTION: attributes, FilePathListLength, description, device paths, optional data.
bool IsSoundLoadOption(ByteView data) {
  constexpr size_t kDescriptionOffset = 6;
  if (data.size() < kDescriptionOffset + 2) return false;
  const UINT16 path_length = LoadFrom<UINT16>(data, 4);
  size_t at = kDescriptionOffset;
  for (;; at += 2) {
    if (at + 2 > data.size()) return false;
    if (LoadFrom<CHAR16>(data, at) == 0) break;
  }
  at += 2;
  if (path_length < 4 || path_length > data.size() - at) return false;
  return DevicePathIsSound(data.subspan(at, path_length), path_length);
}

bool PassesContent(Content content, const Rule& rule, ByteView data) {
  switch (content) {
    case Content::kNone:
      return true;
    case Content::kAscii:
      return HasAsciiTerminator(data);
    case Content::kDevicePath:
      return DevicePathIsSound(data, data.size());
    case Content::kSizeMultiple:
      return data.size() % rule.min_size == 0;
    case Content::kLoadOption:
      return IsSoundLoadOption(data);
    case Content::kKeyOption:
      return data.size() >= 10 && (data.size() - 10) % 4 == 0;
  }
  return false;
}

}  // namespace

bool DevicePathIsSound(ByteView path, size_t max_size) {
  constexpr size_t kNodeHeader = 4;
  constexpr uint8_t kEndType = 0x7F, kEndEntire = 0xFF, kMediaType = 4, kFilePath = 4;
  // A limit of 0 sets none: the path's own bytes still bound the walk.
  if (max_size == 0 || max_size > path.size()) max_size = path.size();
  if (max_size < kNodeHeader) return false;
  size_t at = 0;
  for (;;) {
    if (path.size() - at < kNodeHeader) return false;
    const uint8_t type = path[at], sub_type = path[at + 1];
    const UINT16 length = LoadFrom<UINT16>(path, at + 2);
    if (length < kNodeHeader) return false;
    if (type == kEndType && sub_type == kEndEntire) return length == kNodeHeader;
    if (length > max_size - kNodeHeader - at) return false;
    if (type == kMediaType && sub_type == kFilePath &&
        (length < kNodeHeader + 2 || LoadFrom<CHAR16>(path, at + length - 2) != 0)) {
      return false;
    }
    at += length;
  }
}

Result<Owned<VariableChecks>> VariableChecks::Create() {
  auto checks = TRY(Owned<VariableChecks>::Make());
  TRY(checks->entries_.Reserve(std::size(kNamedRules) + 8));
  for (const Rule& rule : kNamedRules) {
    const size_t length = LengthOf(rule.name);
    TRY(checks->PropertySet(ByteView(reinterpret_cast<const uint8_t*>(rule.name), (length + 1) * 2),
                            *rule.guid, PropertyOf(rule)));
  }
  for (size_t i = 0; i < std::size(kWildcardRules); ++i) {
    checks->wildcard_properties_[i] = PropertyOf(kWildcardRules[i]);
  }
  TRY(checks->RegisterHandler(checks.get()));
  return checks;
}

const VarCheckProperty* VariableChecks::Lookup(NameBytes name, const EFI_GUID& guid,
                                               bool wildcards) const {
  for (const Entry& entry : entries_) {
    if (entry.guid == guid && entry.name.size() == name.size() &&
        std::memcmp(entry.name.data(), name.data(), name.size()) == 0) {
      return &entry.property;
    }
  }
  for (size_t i = 0; i < std::size(kWildcardRules); ++i) {
    const Rule& rule = kWildcardRules[i];
    if (*rule.guid != guid) continue;
    if (EqualsText(name, rule.name) || (wildcards && MatchesPattern(name, rule.name))) {
      return &wildcard_properties_[i];
    }
  }
  return nullptr;
}

VarCheckProperty* VariableChecks::Lookup(NameBytes name, const EFI_GUID& guid, bool wildcards) {
  return const_cast<VarCheckProperty*>(
      static_cast<const VariableChecks*>(this)->Lookup(name, guid, wildcards));
}

Result<> VariableChecks::RegisterHandler(SetVariableCheck* handler) {
  if (handler == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (end_of_dxe_) return Failure(EFI_ACCESS_DENIED);
  return handlers_.Append(handler);
}

Result<> VariableChecks::PropertySet(NameBytes name, const EFI_GUID& guid,
                                     const VarCheckProperty& property) {
  if (name.size() <= sizeof(CHAR16) || property.Revision != kVarCheckPropertyRevision) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (end_of_dxe_) return Failure(EFI_ACCESS_DENIED);
  if (VarCheckProperty* existing = Lookup(name, guid, true)) {
    *existing = property;
    return {};
  }
  Entry entry = {guid, property, TRY(Buffer::CopyOf(name))};
  return entries_.Append(std::move(entry));
}

Result<VarCheckProperty> VariableChecks::PropertyGet(NameBytes name, const EFI_GUID& guid) const {
  if (name.size() <= sizeof(CHAR16)) return Failure(EFI_INVALID_PARAMETER);
  const VarCheckProperty* property = Lookup(name, guid, true);
  if (property == nullptr || property->Revision != kVarCheckPropertyRevision) {
    return Failure(EFI_NOT_FOUND);
  }
  return *property;
}

Result<> VariableChecks::CheckOnSet(NameBytes name, const EFI_GUID& guid, UINT32 attributes,
                                    ByteView payload, bool trusted) {
  if (!end_of_dxe_) return {};
  if (auto property = PropertyGet(name, guid)) {
    if ((property->Property & kVarCheckReadOnly) != 0 && !trusted) {
      return Failure(EFI_WRITE_PROTECTED);
    }
    const bool removes = (attributes & EFI_VARIABLE_APPEND_WRITE) == 0 && payload.empty();
    if (!removes && attributes != 0) {
      if (property->Attributes != 0 &&
          property->Attributes != (attributes & ~EFI_VARIABLE_APPEND_WRITE)) {
        return Failure(EFI_INVALID_PARAMETER);
      }
      if (!payload.empty() &&
          (payload.size() < property->MinSize || payload.size() > property->MaxSize)) {
        return Failure(EFI_INVALID_PARAMETER);
      }
    }
  }
  for (SetVariableCheck* handler : handlers_) {
    TRY(handler->Check(name, guid, attributes, payload));
  }
  return {};
}

Result<> VariableChecks::Check(NameBytes name, const EFI_GUID& guid, UINT32 attributes,
                               ByteView data) {
  if (IsDelete(attributes, data.size())) return {};
  if ((attributes & kHr) != 0) {
    if (guid != EFI_HARDWARE_ERROR_VARIABLE || CharsOf(name) != kHwErrRecLength ||
        !MatchesPattern(name, u"HwErrRec####")) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  const bool defined_namespace = guid == EFI_GLOBAL_VARIABLE ||
                                 guid == EFI_IMAGE_SECURITY_DATABASE_GUID ||
                                 guid == EFI_HARDWARE_ERROR_VARIABLE;
  if (defined_namespace) {
    auto property = PropertyGet(name, guid);
    if (!property && property.error() == EFI_NOT_FOUND) return Failure(EFI_INVALID_PARAMETER);
  }
  if (guid == EFI_GLOBAL_VARIABLE && !data.empty()) {
    if (const Rule* rule = ContentRuleFor(name);
        rule != nullptr && !PassesContent(rule->content, *rule, data)) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  return {};
}

void VariableChecks::MoveAddresses(const AddressMover& move) {
  move.Vtable(*this);
  for (Entry& entry : entries_) entry.name.MoveAddress(move);
  entries_.MoveAddress(move);
  for (SetVariableCheck*& handler : handlers_) move(handler);
  handlers_.MoveAddress(move);
}

}  // namespace nv
