#include "base/load_option/load_option.h"

#include <algorithm>
#include <cstring>

namespace {

struct [[gnu::packed]] LoadOptionHeader {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
static_assert(sizeof(LoadOptionHeader) == 6);

constexpr WideView kPrefixes[kLoadOptionTypeCount] = {u"Driver", u"SysPrep", u"Boot",
                                                      u"PlatformRecovery"};
constexpr WideView kOrderNames[kLoadOptionTypeCount] = {u"DriverOrder", u"SysPrepOrder",
                                                        u"BootOrder", u""};
constexpr size_t kNumberDigits = 4;

std::optional<UINT16> HexDigitValue(CHAR16 digit) {
  if (digit >= u'0' && digit <= u'9') return digit - u'0';
  if (digit >= u'A' && digit <= u'F') return digit - u'A' + 10;
  return std::nullopt;
}

ByteView BytesOfText(WideView text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(CHAR16)};
}

}  // namespace

WideView LoadOptionPrefix(LoadOptionType type) {
  return IsValidLoadOptionType(type) ? kPrefixes[static_cast<UINT32>(type)] : WideView();
}

WideView LoadOptionOrderName(LoadOptionType type) {
  return IsValidLoadOptionType(type) ? kOrderNames[static_cast<UINT32>(type)] : WideView();
}

std::optional<LoadOptionName> ParseLoadOptionName(WideView name) {
  for (UINT32 type = 0; type < kLoadOptionTypeCount; ++type) {
    const WideView prefix = kPrefixes[type];
    if (name.size() != prefix.size() + kNumberDigits || !name.starts_with(prefix)) continue;
    UINT16 number = 0;
    for (CHAR16 digit : name.substr(prefix.size())) {
      const auto value = HexDigitValue(digit);
      if (!value) return std::nullopt;
      number = static_cast<UINT16>(number << 4 | *value);
    }
    return LoadOptionName{static_cast<LoadOptionType>(type), number};
  }
  return std::nullopt;
}

OptionVariableName::OptionVariableName(LoadOptionType type, UINT16 number) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  const WideView prefix = LoadOptionPrefix(type);
  std::memcpy(text_, prefix.data(), prefix.size() * sizeof(CHAR16));
  for (size_t i = 0; i < kNumberDigits; ++i) {
    text_[prefix.size() + i] = kHex[(number >> (4 * (kNumberDigits - 1 - i))) & 0xF];
  }
}

Result<LoadOptionView> ParseLoadOption(ByteView bytes) {
  ByteReader reader(bytes, EFI_INVALID_PARAMETER);
  if (bytes.size() <= sizeof(LoadOptionHeader)) return Failure(EFI_INVALID_PARAMETER);
  const auto header = TRY(reader.Read<LoadOptionHeader>());
  const size_t description_start = reader.Offset();
  TRY(reader.ReadWideString());
  const ByteView description =
      bytes.subspan(description_start, reader.Offset() - description_start - sizeof(CHAR16));
  if (header.FilePathListLength == 0) return Failure(EFI_INVALID_PARAMETER);
  const ByteView path_list = TRY(reader.Take(header.FilePathListLength));
  // A node shorter than its header makes the whole option invalid; so does a list whose first
  // path does not end inside it.
  const DevicePathView path = TRY(DevicePathView::Parse(path_list));
  return LoadOptionView{header.Attributes, description, path, path_list.subspan(path.Size()),
                        reader.Rest()};
}

Result<Buffer> EncodeLoadOption(UINT32 attributes, WideView description, DevicePathView path,
                                ByteView optional_data, ByteView further_paths) {
  const size_t list_size = path.Size() + further_paths.size();
  if (list_size > UINT16_MAX) return Failure(EFI_INVALID_PARAMETER);
  const LoadOptionHeader header = {attributes, static_cast<UINT16>(list_size)};
  const CHAR16 terminator = 0;
  const size_t size =
      sizeof(header) + (description.size() + 1) * sizeof(CHAR16) + list_size + optional_data.size();
  auto bytes = TRY(Buffer::Allocate(size));
  ByteWriter writer(bytes.MutableView());
  TRY(writer.Write(header));
  TRY(writer.Write(BytesOfText(description)));
  TRY(writer.Write(terminator));
  TRY(writer.Write(path.Bytes()));
  TRY(writer.Write(further_paths));
  TRY(writer.Write(optional_data));
  return bytes;
}

Result<BootLoadOption> MakeLoadOption(UINTN number, LoadOptionType type, UINT32 attributes,
                                      WideView description, DevicePathView path,
                                      ByteView optional_data) {
  if (!IsValidLoadOptionType(type) || number > kUnassignedOptionNumber) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  BootLoadOption option;
  option.Number = number;
  option.Type = type;
  option.Attributes = attributes;
  option.Description = TRY(WideString::From(description));
  option.DevicePath = TRY(OwnedDevicePath::CopyOf(path));
  option.OptionalData = TRY(Buffer::CopyOf(optional_data));
  return option;
}

bool IsSameLoadOption(const BootLoadOption& first, const BootLoadOption& second) {
  return first.Type == second.Type && first.Attributes == second.Attributes &&
         first.Description.View() == second.Description.View() &&
         std::ranges::equal(first.DevicePath.Bytes(), second.DevicePath.Bytes()) &&
         std::ranges::equal(first.OptionalData.View(), second.OptionalData.View());
}

std::optional<size_t> LocateLoadOption(const BootLoadOption& option,
                                       std::span<const BootLoadOption> options) {
  for (size_t i = 0; i < options.size(); ++i) {
    if (IsSameLoadOption(option, options[i])) return i;
  }
  return std::nullopt;
}
