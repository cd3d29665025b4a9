#include "platform/device_path_text/text_parts.h"

#include <cstring>

namespace dptext {
namespace {

constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";

std::optional<unsigned> DigitValue(CHAR16 c, unsigned base) {
  unsigned value;
  if (c >= u'0' && c <= u'9') {
    value = c - u'0';
  } else if (c >= u'a' && c <= u'f') {
    value = c - u'a' + 10;
  } else if (c >= u'A' && c <= u'F') {
    value = c - u'A' + 10;
  } else {
    return std::nullopt;
  }
  if (value >= base) return std::nullopt;
  return value;
}

WideView Trimmed(WideView text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

bool HasHexPrefix(WideView text) {
  return text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
}

// A number in `base` that fills the whole text and stays at or below `limit`.
std::optional<uint64_t> ParseDigits(WideView text, unsigned base, uint64_t limit) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const CHAR16 c : text) {
    const auto digit = DigitValue(c, base);
    if (!digit || value > (limit - *digit) / base) return std::nullopt;
    value = value * base + *digit;
  }
  return value;
}

}  // namespace

void TextBuilder::Add(WideView text) {
  if (!failed_ && !text_.Append(text)) failed_ = true;
}

void TextBuilder::Hex(uint64_t value) {
  CHAR16 digits[16];
  size_t count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  Add(u"0x");
  while (count != 0) Add(digits[--count]);
}

void TextBuilder::Decimal(uint64_t value) {
  CHAR16 digits[20];
  size_t count = 0;
  do {
    digits[count++] = kDigits[value % 10];
    value /= 10;
  } while (value != 0);
  while (count != 0) Add(digits[--count]);
}

void TextBuilder::Guid(const EFI_GUID& guid) {
  auto hex = [&](uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) Add(kDigits[(value >> shift) & 0xF]);
  };
  hex(guid.Data1, 8);
  Add(u'-');
  hex(guid.Data2, 4);
  Add(u'-');
  hex(guid.Data3, 4);
  Add(u'-');
  hex(guid.Data4[0], 2);
  hex(guid.Data4[1], 2);
  Add(u'-');
  for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
}

void TextBuilder::HexBytes(ByteView bytes) {
  for (const uint8_t byte : bytes) {
    Add(kDigits[byte >> 4]);
    Add(kDigits[byte & 0xF]);
  }
}

void TextBuilder::Ipv4(ByteView address) {
  for (size_t i = 0; i < 4; ++i) {
    if (i != 0) Add(u'.');
    Decimal(address[i]);
  }
}

void TextBuilder::Ipv6(ByteView address) {
  for (size_t i = 0; i < 16; i += 2) {
    if (i != 0) Add(u':');
    const unsigned group = (address[i] << 8) | address[i + 1];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (group >> shift) & 0xF;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      Add(kDigits[digit]);
    }
  }
}

void TextBuilder::Ascii(ByteView text) {
  for (const uint8_t c : text) Add(static_cast<CHAR16>(c));
}

Result<WideString> TextBuilder::Finish() {
  if (failed_) return Failure(EFI_OUT_OF_RESOURCES);
  if (text_.empty()) return WideString::From(u"");
  return static_cast<WideString&&>(text_);
}

std::optional<Arguments> Arguments::Split(WideView inner) {
  Arguments arguments;
  if (Trimmed(inner).empty()) return arguments;
  size_t start = 0;
  for (size_t at = 0; at <= inner.size(); ++at) {
    if (at < inner.size() && inner[at] != u',') continue;
    if (arguments.count_ == kMaxArguments) return std::nullopt;
    arguments.items_[arguments.count_++] = Trimmed(inner.substr(start, at - start));
    start = at + 1;
  }
  return arguments;
}

std::optional<uint64_t> ParseNumber(WideView text, size_t bytes) {
  const uint64_t limit = bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
  if (text.empty()) return 0;
  if (HasHexPrefix(text)) return ParseDigits(text.substr(2), 16, limit);
  return ParseDigits(text, 10, limit);
}

std::optional<uint64_t> ParseHexDigits(WideView text, size_t bytes) {
  return ParseDigits(text, 16, bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1);
}

std::optional<EFI_GUID> ParseGuid(WideView text) {
  // 8-4-4-4-12 digits.
  if (text.size() != 36 || text[8] != u'-' || text[13] != u'-' || text[18] != u'-' ||
      text[23] != u'-') {
    return std::nullopt;
  }
  const auto data1 = ParseDigits(text.substr(0, 8), 16, 0xFFFFFFFF);
  const auto data2 = ParseDigits(text.substr(9, 4), 16, 0xFFFF);
  const auto data3 = ParseDigits(text.substr(14, 4), 16, 0xFFFF);
  if (!data1 || !data2 || !data3) return std::nullopt;
  EFI_GUID guid{
      static_cast<UINT32>(*data1), static_cast<UINT16>(*data2), static_cast<UINT16>(*data3), {}};
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
    const auto byte = ParseDigits(text.substr(at, 2), 16, 0xFF);
    if (!byte) return std::nullopt;
    guid.Data4[i] = static_cast<UINT8>(*byte);
  }
  return guid;
}

bool ParseHexBytes(WideView text, MutableByteView out, CHAR16 separator) {
  if (HasHexPrefix(text)) text.remove_prefix(2);
  if (text.empty()) {
    std::memset(out.data(), 0, out.size());
    return true;
  }
  const size_t stride = separator != 0 ? 3 : 2;
  if (out.empty() || text.size() != out.size() * stride - (separator != 0 ? 1 : 0)) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (separator != 0 && i != 0 && text[i * stride - 1] != separator) return false;
    const auto byte = ParseDigits(text.substr(i * stride, 2), 16, 0xFF);
    if (!byte) return false;
    out[i] = static_cast<uint8_t>(*byte);
  }
  return true;
}

std::optional<Vector<uint8_t>> ParseHexRun(WideView text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Vector<uint8_t> bytes;
  if (!bytes.Reserve(text.size() / 2)) return std::nullopt;
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto byte = ParseDigits(text.substr(i, 2), 16, 0xFF);
    if (!byte || !bytes.Append(static_cast<uint8_t>(*byte))) return std::nullopt;
  }
  return bytes;
}

bool ParseIpv4(WideView text, MutableByteView out) {
  for (size_t part = 0; part < 4; ++part) {
    const size_t dot = part < 3 ? text.find(u'.') : text.size();
    if (dot == WideView::npos || dot == 0 || dot > 3) return false;
    const auto value = ParseDigits(text.substr(0, dot), 10, 0xFF);
    if (!value) return false;
    out[part] = static_cast<uint8_t>(*value);
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

bool ParseIpv6(WideView text, MutableByteView out) {
  // Eight groups, or fewer around one "::" that stands for the zero groups left out.
  uint16_t head[8] = {};
  uint16_t tail[8] = {};
  size_t head_count = 0;
  size_t tail_count = 0;
  bool gap = false;
  const size_t double_colon = text.find(u"::");
  WideView first = text;
  WideView second;
  if (double_colon != WideView::npos) {
    gap = true;
    first = text.substr(0, double_colon);
    second = text.substr(double_colon + 2);
  }
  auto groups = [](WideView part, uint16_t* into, size_t& count) {
    if (part.empty()) return true;
    while (true) {
      const size_t colon = part.find(u':');
      const WideView group = part.substr(0, colon);
      if (group.empty() || group.size() > 4 || count == 8) return false;
      const auto value = ParseDigits(group, 16, 0xFFFF);
      if (!value) return false;
      into[count++] = static_cast<uint16_t>(*value);
      if (colon == WideView::npos) return true;
      part.remove_prefix(colon + 1);
    }
  };
  if (!groups(first, head, head_count) || !groups(second, tail, tail_count)) return false;
  if (gap ? head_count + tail_count > 7 : head_count != 8) return false;
  uint16_t all[8] = {};
  for (size_t i = 0; i < head_count; ++i) all[i] = head[i];
  for (size_t i = 0; i < tail_count; ++i) all[8 - tail_count + i] = tail[i];
  for (size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(all[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(all[i]);
  }
  return true;
}

NodeBuilder::NodeBuilder(UINT8 type, UINT8 sub_type, size_t fixed_length) {
  if (!bytes_.Reserve(fixed_length)) failed_ = true;
  for (size_t i = 0; i < fixed_length && !failed_; ++i) failed_ = !bytes_.Append(uint8_t{0});
  if (!failed_ && fixed_length >= 2) {
    bytes_[0] = type;
    bytes_[1] = sub_type;
  }
}

void NodeBuilder::PutBytes(size_t offset, ByteView bytes) {
  if (offset + bytes.size() <= bytes_.size() && !bytes.empty()) {
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  }
}

void NodeBuilder::Append(ByteView bytes) {
  for (size_t i = 0; i < bytes.size() && !failed_; ++i) failed_ = !bytes_.Append(bytes[i]);
}

void NodeBuilder::AppendWide(WideView text) {
  for (const CHAR16 c : text) {
    const uint8_t pair[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    Append(ByteView(pair, 2));
  }
}

Result<ByteView> NodeBuilder::Finish() {
  if (failed_) return Failure(EFI_OUT_OF_RESOURCES);
  if (bytes_.size() > 0xFFFF || bytes_.size() < 4) return Failure(EFI_INVALID_PARAMETER);
  const auto length = static_cast<uint16_t>(bytes_.size());
  std::memcpy(bytes_.data() + 2, &length, sizeof(length));
  return ByteView(bytes_.data(), bytes_.size());
}

}  // namespace dptext
