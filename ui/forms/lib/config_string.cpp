#include "ui/forms/lib/config_string.h"

#include <limits>

#include "base/device_path/device_path.h"
#include "base/print/format.h"

namespace {

constexpr WideView kGuidElement = u"GUID=";
constexpr WideView kNameElement = u"&NAME=";
constexpr WideView kPathElement = u"&PATH=";
constexpr WideView kOffsetElement = u"OFFSET=";
constexpr WideView kWidthElement = u"WIDTH=";
constexpr WideView kValueElement = u"VALUE=";
constexpr WideView kNextHeader = u"&GUID=";
constexpr CHAR16 kHexDigits[] = u"0123456789abcdef";
constexpr size_t kMaxNumberDigits = 16;

Result<> AppendHex(WideString& text, UINT64 value, size_t digits) {
  for (size_t i = digits; i-- > 0;) TRY(text.Append(kHexDigits[(value >> (4 * i)) & 0xF]));
  return {};
}

std::optional<UINT8> HexValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return static_cast<UINT8>(c - u'0');
  if (c >= u'a' && c <= u'f') return static_cast<UINT8>(c - u'a' + 10);
  if (c >= u'A' && c <= u'F') return static_cast<UINT8>(c - u'A' + 10);
  return std::nullopt;
}

// The hexadecimal digits from `at` up to the next '&' or the end.
WideView DigitsFrom(WideView text, size_t at) {
  const size_t end = text.find(u'&', at);
  return text.substr(at, (end == WideView::npos ? text.size() : end) - at);
}

bool AllHex(WideView digits) {
  for (CHAR16 c : digits) {
    if (!HexValue(c)) return false;
  }
  return true;
}

}  // namespace

Result<WideString> BuildConfigHeader(const EFI_GUID& guid, WideView name, ByteView device_path) {
  WideString header;
  TRY(header.Append(kGuidElement));
  for (UINT8 byte : BytesOf(guid)) TRY(AppendHex(header, byte, 2));
  TRY(header.Append(kNameElement));
  for (CHAR16 unit : name) TRY(AppendHex(header, unit, 4));
  TRY(header.Append(kPathElement));
  for (UINT8 byte : device_path) TRY(AppendHex(header, byte, 2));
  return header;
}

Result<WideString> BuildConfigHeader(const EFI_GUID& guid, WideView name, EFI_HANDLE driver) {
  ByteView path;
  if (driver != nullptr) {
    if (const EFI_DEVICE_PATH_PROTOCOL* own = DevicePathOfHandle(driver); own != nullptr) {
      path = BytesAt(own, GetDevicePathByteSize(own));
    }
  }
  return BuildConfigHeader(guid, name, path);
}

Result<WideString> BuildWholeBufferRequest(WideView header, UINTN width) {
  WideString request = TRY(WideString::From(header));
  CHAR16 blocks[48];
  FormatWide(blocks, sizeof(blocks), u"&OFFSET=0&WIDTH=%016LX", static_cast<UINT64>(width));
  TRY(request.Append(blocks));
  return request;
}

bool CompareConfigElement(WideView a, WideView b, WideView start, WideView stop) {
  const size_t a_start = a.find(start);
  const size_t b_start = b.find(start);
  if (a_start == WideView::npos || b_start == WideView::npos) return false;
  const size_t a_stop = a.find(stop, a_start + start.size());
  const size_t b_stop = b.find(stop, b_start + start.size());
  if (a_stop == WideView::npos || b_stop == WideView::npos) return false;
  return a.substr(a_start, a_stop - a_start) == b.substr(b_start, b_stop - b_start);
}

bool IsConfigHeaderMatch(WideView config, const EFI_GUID& guid, WideView name) {
  const auto own = BuildConfigHeader(guid, name, ByteView());
  if (!own) return false;
  return CompareConfigElement(config, *own, kGuidElement, kNameElement) &&
         CompareConfigElement(config, *own, kNameElement, kPathElement);
}

// --- Reading --------------------------------------------------------------------------------

Result<ConfigHeader> ConfigStringReader::ReadHeader() {
  ConfigHeader header = {};
  if (text_.substr(position_, kGuidElement.size()) != kGuidElement) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  size_t at = position_ + kGuidElement.size();
  const WideView guid = DigitsFrom(text_, at);
  if (guid.size() != 2 * sizeof(EFI_GUID) || !AllHex(guid)) return Failure(EFI_INVALID_PARAMETER);
  auto* guid_bytes = reinterpret_cast<UINT8*>(&header.Guid);
  for (size_t i = 0; i < sizeof(EFI_GUID); ++i) {
    guid_bytes[i] = static_cast<UINT8>(*HexValue(guid[2 * i]) << 4 | *HexValue(guid[2 * i + 1]));
  }
  at += guid.size();
  position_ = at;

  if (text_.substr(at, kNameElement.size()) != kNameElement) return Failure(EFI_INVALID_PARAMETER);
  at += kNameElement.size();
  const WideView name = DigitsFrom(text_, at);
  if (name.size() % 4 != 0 || !AllHex(name)) return Failure(EFI_INVALID_PARAMETER);
  for (size_t i = 0; i < name.size(); i += 4) {
    CHAR16 unit = 0;
    for (size_t j = 0; j < 4; ++j) unit = static_cast<CHAR16>(unit << 4 | *HexValue(name[i + j]));
    TRY(header.Name.Append(unit));
  }
  at += name.size();
  position_ = at;

  if (text_.substr(at, kPathElement.size()) != kPathElement) return Failure(EFI_INVALID_PARAMETER);
  at += kPathElement.size();
  const WideView path = DigitsFrom(text_, at);
  if (path.size() % 2 != 0 || !AllHex(path)) return Failure(EFI_INVALID_PARAMETER);
  header.Path = TRY(Buffer::Allocate(path.size() / 2));
  for (size_t i = 0; i < header.Path.size(); ++i) {
    header.Path[i] = static_cast<UINT8>(*HexValue(path[2 * i]) << 4 | *HexValue(path[2 * i + 1]));
  }
  at += path.size();
  position_ = at;
  header.End = at;
  return header;
}

Result<WideView> ConfigStringReader::Element(WideView name, bool leading_ampersand) {
  size_t at = position_;
  if (leading_ampersand) {
    if (at >= text_.size() || text_[at] != u'&') return Failure(EFI_INVALID_PARAMETER);
    ++at;
  }
  if (text_.substr(at, name.size()) != name) return Failure(EFI_INVALID_PARAMETER);
  at += name.size();
  const WideView digits = DigitsFrom(text_, at);
  if (digits.empty() || !AllHex(digits)) return Failure(EFI_INVALID_PARAMETER);
  position_ = at + digits.size();
  return digits;
}

Result<UINTN> ConfigStringReader::Number(WideView name, bool leading_ampersand) {
  const size_t start = position_;
  const WideView digits = TRY(Element(name, leading_ampersand));
  size_t first = 0;
  while (first + 1 < digits.size() && digits[first] == u'0') ++first;
  if (digits.size() - first > kMaxNumberDigits) {
    position_ = start;
    return Failure(EFI_INVALID_PARAMETER);
  }
  UINT64 value = 0;
  for (size_t i = first; i < digits.size(); ++i) value = value << 4 | *HexValue(digits[i]);
  if (value > std::numeric_limits<UINTN>::max()) {
    position_ = start;
    return Failure(EFI_INVALID_PARAMETER);
  }
  return static_cast<UINTN>(value);
}

Result<std::optional<ConfigBlock>> ConfigStringReader::NextBlock() {
  if (AtEnd() || text_.substr(position_, kNextHeader.size()) == kNextHeader) {
    return std::optional<ConfigBlock>();
  }
  const size_t start = position_;
  const bool ampersand = text_[position_] == u'&';
  ConfigBlock block = {};
  auto offset = Number(kOffsetElement, ampersand);
  if (!offset) return Failure(offset.error());
  block.Offset = *offset;
  auto width = Number(kWidthElement, true);
  if (!width) return Failure(width.error());
  block.Width = *width;
  if (text_.substr(position_, kValueElement.size() + 1) == u"&VALUE=") {
    const WideView value = TRY(Element(kValueElement, true));
    if (value.size() > 2 * block.Width) {
      position_ = start;
      return Failure(EFI_INVALID_PARAMETER);
    }
    block.Value = value;
  }
  if (!AtEnd() && text_[position_] != u'&') return Failure(EFI_INVALID_PARAMETER);
  return std::optional<ConfigBlock>(block);
}

Result<> DecodeConfigValue(WideView digits, MutableByteView block) {
  if (digits.size() > 2 * block.size() || !AllHex(digits)) return Failure(EFI_INVALID_PARAMETER);
  for (UINT8& byte : block) byte = 0;
  // The last digit is the low half of the block's first byte.
  for (size_t i = 0; i < digits.size(); ++i) {
    const size_t nibble = digits.size() - 1 - i;
    const UINT8 value = *HexValue(digits[i]);
    block[nibble / 2] |= static_cast<UINT8>(nibble % 2 == 0 ? value : value << 4);
  }
  return {};
}

Result<> CheckConfigString(WideView text, size_t* fault_position) {
  size_t base = 0;
  for (;;) {
    ConfigStringReader reader(text.substr(base));
    auto fault = [&](EFI_STATUS status) {
      if (fault_position != nullptr) *fault_position = base + reader.Position();
      return Failure(status);
    };
    if (auto header = reader.ReadHeader(); !header) return fault(header.error());
    for (;;) {
      auto block = reader.NextBlock();
      if (!block) return fault(block.error());
      if (!block->has_value()) break;
    }
    if (reader.AtEnd()) return {};
    base += reader.Position() + 1;  // past the '&' of the next "&GUID="
  }
}
