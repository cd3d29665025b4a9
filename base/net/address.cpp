#include "base/net/address.h"

#include <algorithm>
#include <string>

namespace {

constexpr size_t kIpv4Bytes = 4;
constexpr size_t kIpv6Bytes = 16;
constexpr UINT64 kMaxIpv4Prefix = 32;
constexpr UINT64 kMaxIpv6Prefix = 128;
constexpr size_t kMaxIpv6GroupText = 4;
// The library's number readers take no text longer than this.
constexpr size_t kMaxNumberText = 1'000'000;
// A decimal number overflows 64 bits past these; constants, so IA32 needs no 64-bit division.
constexpr UINT64 kMaxDecimalHead = ~UINT64{0} / 10;
constexpr UINT64 kMaxDecimalLast = ~UINT64{0} % 10;

bool IsDecimalDigit(UINT32 c) { return c >= '0' && c <= '9'; }

int HexDigitValue(UINT32 c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
bool IsHexDigit(UINT32 c) { return HexDigitValue(c) >= 0; }

// A text read front to back; reading past its end gives the terminator.
template <typename Char>
class AddressText {
 public:
  explicit AddressText(const Char* text)
      : text_(text), length_(std::char_traits<Char>::length(text)) {}

  UINT32 Peek(size_t ahead = 0) const {
    return at_ + ahead < length_ ? static_cast<UINT32>(text_[at_ + ahead]) : 0;
  }
  void Skip(size_t count = 1) { at_ = std::min(at_ + count, length_); }
  size_t Position() const { return at_; }
  const Char* Here() const { return text_ + at_; }

  // A decimal number; leading zeros are allowed. EFI_UNSUPPORTED when it overflows 64 bits.
  Result<UINT64> ReadDecimal() {
    if (length_ - at_ > kMaxNumberText) return Failure(EFI_UNSUPPORTED);
    UINT64 value = 0;
    while (IsDecimalDigit(Peek())) {
      const UINT64 digit = Peek() - '0';
      if (value > kMaxDecimalHead || (value == kMaxDecimalHead && digit > kMaxDecimalLast)) {
        return Failure(EFI_UNSUPPORTED);
      }
      value = value * 10 + digit;
      Skip();
    }
    return value;
  }

  // A hexadecimal number; leading zeros and a "0x" after them are allowed.
  Result<UINT64> ReadHex() {
    if (length_ - at_ > kMaxNumberText) return Failure(EFI_UNSUPPORTED);
    bool zero_before = false;
    while (Peek() == '0') {
      zero_before = true;
      Skip();
    }
    if (Peek() == 'x' || Peek() == 'X') {
      if (!zero_before) return UINT64{0};
      Skip();
    }
    UINT64 value = 0;
    while (IsHexDigit(Peek())) {
      const auto digit = static_cast<UINT64>(HexDigitValue(Peek()));
      if (value > (~UINT64{0} >> 4)) return Failure(EFI_UNSUPPORTED);
      value = value * 16 + digit;
      Skip();
    }
    return value;
  }

 private:
  const Char* text_;
  size_t length_;
  size_t at_ = 0;
};

template <typename Char>
Result<ParsedAddress<EFI_IPv4_ADDRESS, Char>> ParseIpv4(const Char* text) {
  if (text == nullptr) return Failure(EFI_INVALID_PARAMETER);
  AddressText<Char> in(text);
  EFI_IPv4_ADDRESS address{};
  size_t index = 0;  // bytes read; once all four are, numbers are prefix lengths
  for (;;) {
    if (!IsDecimalDigit(in.Peek())) {
      if (index == kIpv4Bytes) break;  // a "/" with no prefix after it
      return Failure(EFI_UNSUPPORTED);
    }
    const UINT64 value = TRY(in.ReadDecimal());
    if (index < kIpv4Bytes) {
      if (value > 0xFF) return Failure(EFI_UNSUPPORTED);
      address.Addr[index++] = static_cast<UINT8>(value);
      if (index < kIpv4Bytes) {
        if (in.Peek() != '.') return Failure(EFI_UNSUPPORTED);
        in.Skip();
        continue;
      }
    } else if (value > kMaxIpv4Prefix) {
      return Failure(EFI_UNSUPPORTED);
    }
    if (in.Peek() != '/') break;
    in.Skip();
  }
  return ParsedAddress<EFI_IPv4_ADDRESS, Char>{address, in.Here()};
}

template <typename Char>
Result<ParsedAddress<EFI_IPv6_ADDRESS, Char>> ParseIpv6(const Char* text) {
  if (text == nullptr) return Failure(EFI_INVALID_PARAMETER);
  AddressText<Char> in(text);
  UINT8 bytes[kIpv6Bytes] = {};
  size_t index = 0;                 // bytes read
  size_t compress_at = kIpv6Bytes;  // where "::" stands; kIpv6Bytes while there is none
  bool prefix_follows = false;

  for (;;) {
    // The start of a group, or a "::" in its place.
    if (!IsHexDigit(in.Peek())) {
      if (in.Peek() != ':' || prefix_follows || compress_at != kIpv6Bytes || index == kIpv6Bytes) {
        return Failure(EFI_UNSUPPORTED);
      }
      if (index > 0) {
        in.Skip();  // the first ':' ended the group before
      } else {
        if (in.Peek(1) != ':') return Failure(EFI_UNSUPPORTED);
        in.Skip(2);
      }
      compress_at = index;
      if (!IsHexDigit(in.Peek())) {
        if (in.Peek() != '/') break;  // the text ends with "::"
      }
    }

    if (IsHexDigit(in.Peek())) {
      if (prefix_follows) {
        const size_t start = in.Position();
        const UINT64 prefix = TRY(in.ReadDecimal());
        if (in.Position() == start || prefix > kMaxIpv6Prefix) return Failure(EFI_UNSUPPORTED);
        break;
      }
      const size_t start = in.Position();
      const UINT64 group = TRY(in.ReadHex());
      if (in.Position() - start > kMaxIpv6GroupText || index + 2 > kIpv6Bytes) {
        return Failure(EFI_UNSUPPORTED);
      }
      bytes[index++] = static_cast<UINT8>(group >> 8);
      bytes[index++] = static_cast<UINT8>(group);
    }

    // The separator after a group.
    if (in.Peek() == '/') {
      prefix_follows = true;
      in.Skip();
    } else if (in.Peek() == ':' && index < kIpv6Bytes) {
      in.Skip();
    } else {
      break;
    }
  }

  const bool compressed = compress_at != kIpv6Bytes;
  if (compressed ? index == kIpv6Bytes : index != kIpv6Bytes) return Failure(EFI_UNSUPPORTED);
  EFI_IPv6_ADDRESS address{};
  const size_t head = compressed ? compress_at : index;
  std::copy_n(bytes, head, address.Addr);
  std::copy(bytes + head, bytes + index, address.Addr + kIpv6Bytes - (index - head));
  return ParsedAddress<EFI_IPv6_ADDRESS, Char>{address, in.Here()};
}

template <typename Address, typename Char>
Result<Address> WholeText(const Result<ParsedAddress<Address, Char>>& parsed) {
  if (!parsed || *parsed->end != 0) return Failure(EFI_INVALID_PARAMETER);
  return parsed->address;
}

}  // namespace

Result<ParsedAddress<EFI_IPv4_ADDRESS, CHAR16>> ParseIpv4Address(const CHAR16* text) {
  return ParseIpv4(text);
}
Result<ParsedAddress<EFI_IPv4_ADDRESS, CHAR8>> ParseIpv4Address(const CHAR8* text) {
  return ParseIpv4(text);
}
Result<ParsedAddress<EFI_IPv6_ADDRESS, CHAR16>> ParseIpv6Address(const CHAR16* text) {
  return ParseIpv6(text);
}
Result<ParsedAddress<EFI_IPv6_ADDRESS, CHAR8>> ParseIpv6Address(const CHAR8* text) {
  return ParseIpv6(text);
}

Result<EFI_IPv4_ADDRESS> TextToIpv4(const CHAR16* text) { return WholeText(ParseIpv4(text)); }
Result<EFI_IPv4_ADDRESS> TextToIpv4(const CHAR8* text) { return WholeText(ParseIpv4(text)); }
Result<EFI_IPv6_ADDRESS> TextToIpv6(const CHAR16* text) { return WholeText(ParseIpv6(text)); }
Result<EFI_IPv6_ADDRESS> TextToIpv6(const CHAR8* text) { return WholeText(ParseIpv6(text)); }

bool IsUsableIpv4Address(UINT32 address, UINT32 net_mask) {
  if (address == 0 || address == ~UINT32{0}) return false;
  const auto* mask = std::find(kPrefixMasks.begin(), kPrefixMasks.end(), net_mask);
  const auto prefix = static_cast<size_t>(mask - kPrefixMasks.begin());
  // Point-to-point and host masks have no network or broadcast address to avoid.
  if (mask == kPrefixMasks.end() || prefix >= 31) return true;
  const UINT32 host = address & ~net_mask;
  return host != 0 && host != ~net_mask;
}

bool IsUnspecifiedIpv6(const EFI_IPv6_ADDRESS& address) {
  return std::all_of(std::begin(address.Addr), std::end(address.Addr),
                     [](UINT8 byte) { return byte == 0; });
}

bool IsLinkLocalIpv6(const EFI_IPv6_ADDRESS& address) {
  return address.Addr[0] == 0xFE && address.Addr[1] == 0x80 &&
         std::all_of(address.Addr + 2, address.Addr + 8, [](UINT8 byte) { return byte == 0; });
}

UINT16 AddOnesComplement16(UINT32 a, UINT32 b) {
  const UINT32 sum = (a & 0xFFFF) + (b & 0xFFFF);
  return static_cast<UINT16>(sum > 0xFFFF ? (sum & 0xFFFF) + 1 : sum);
}
