// DNS query and answer.
#include "network/dns/message.h"

#include <cstring>

namespace dns {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr UINT16 kTypeA = 1;
constexpr UINT16 kTypeCname = 5;
constexpr UINT16 kClassInternet = 1;
constexpr UINT16 kFlagResponse = 0x8000;
constexpr UINT16 kFlagTruncated = 0x0200;
constexpr UINT16 kFlagRecursionDesired = 0x0100;
constexpr UINT16 kOpcodeMask = 0x7800;
constexpr UINT16 kCodeMask = 0x000F;
constexpr UINT16 kCodeNameError = 3;
constexpr size_t kLongestLabel = 63;
constexpr int kMostPointers = 32;
constexpr size_t kMostAliases = 8;

struct Name {
  char text[kLongestName + 2];
  size_t length = 0;
  bool Is(std::string_view other) const {
    if (other.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
      if (Lower(text[i]) != Lower(other[i])) return false;
    }
    return true;
  }
  bool Is(const Name& other) const { return Is(std::string_view(other.text, other.length)); }
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
};

UINT16 Read16(ByteView bytes, size_t at) {
  return static_cast<UINT16>(bytes[at] << 8 | bytes[at + 1]);
}

std::string_view WithoutFinalDot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// Reads the name at `*at` and moves `*at` past it (past the first pointer, when there is one).
Result<Name> ReadName(ByteView message, size_t* at) {
  Name name;
  size_t cursor = *at;
  bool jumped = false;
  int pointers = 0;
  for (;;) {
    if (cursor >= message.size()) return Failure(EFI_PROTOCOL_ERROR);
    const UINT8 length = message[cursor];
    if ((length & 0xC0) == 0xC0) {
      if (cursor + 1 >= message.size() || ++pointers > kMostPointers) {
        return Failure(EFI_PROTOCOL_ERROR);
      }
      const size_t target = size_t{static_cast<size_t>(length & 0x3F) << 8} | message[cursor + 1];
      // Only backwards: a pointer cannot lead into a loop that never shrinks.
      if (target >= cursor) return Failure(EFI_PROTOCOL_ERROR);
      if (!jumped) *at = cursor + 2;
      jumped = true;
      cursor = target;
      continue;
    }
    if ((length & 0xC0) != 0) return Failure(EFI_PROTOCOL_ERROR);
    if (length == 0) {
      if (!jumped) *at = cursor + 1;
      return name;
    }
    if (cursor + 1 + length > message.size()) return Failure(EFI_PROTOCOL_ERROR);
    const size_t needed = name.length + (name.length != 0 ? 1 : 0) + length;
    if (needed > kLongestName) return Failure(EFI_PROTOCOL_ERROR);
    if (name.length != 0) name.text[name.length++] = '.';
    std::memcpy(name.text + name.length, message.data() + cursor + 1, length);
    name.length += length;
    cursor += 1 + size_t{length};
  }
}

}  // namespace

Result<size_t> BuildQuery(MutableByteView out, std::string_view host, UINT16 id) {
  host = WithoutFinalDot(host);
  if (host.empty() || host.size() > kLongestName) return Failure(EFI_INVALID_PARAMETER);
  const size_t size = kHeaderSize + host.size() + 2 + 4;
  if (out.size() < size) return Failure(EFI_BUFFER_TOO_SMALL);
  std::memset(out.data(), 0, kHeaderSize);
  out[0] = static_cast<UINT8>(id >> 8);
  out[1] = static_cast<UINT8>(id);
  out[2] = static_cast<UINT8>(kFlagRecursionDesired >> 8);
  out[5] = 1;  // one question
  size_t at = kHeaderSize;
  size_t label_start = 0;
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i != host.size() && host[i] != '.') {
      const char c = host[i];
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!allowed) return Failure(EFI_INVALID_PARAMETER);
      continue;
    }
    const size_t length = i - label_start;
    if (length == 0 || length > kLongestLabel) return Failure(EFI_INVALID_PARAMETER);
    out[at++] = static_cast<UINT8>(length);
    std::memcpy(out.data() + at, host.data() + label_start, length);
    at += length;
    label_start = i + 1;
  }
  out[at++] = 0;
  out[at++] = 0;
  out[at++] = kTypeA;
  out[at++] = 0;
  out[at++] = kClassInternet;
  return at;
}

Result<Vector<UINT32>> ParseAnswer(ByteView message, std::string_view host, UINT16 id) {
  host = WithoutFinalDot(host);
  if (message.size() < kHeaderSize) return Failure(EFI_PROTOCOL_ERROR);
  const UINT16 flags = Read16(message, 2);
  if (Read16(message, 0) != id || (flags & kFlagResponse) == 0 || (flags & kOpcodeMask) != 0 ||
      (flags & kFlagTruncated) != 0 || Read16(message, 4) != 1) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  size_t at = kHeaderSize;
  const Name question = TRY(ReadName(message, &at));
  if (at + 4 > message.size() || !question.Is(host) || Read16(message, at) != kTypeA ||
      Read16(message, at + 2) != kClassInternet) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  at += 4;
  const UINT16 code = flags & kCodeMask;
  if (code == kCodeNameError) return Failure(EFI_NOT_FOUND);
  if (code != 0) return Failure(EFI_DEVICE_ERROR);

  // The names that stand for the host: itself and the aliases it leads to.
  Name names[kMostAliases + 1];
  size_t name_count = 1;
  names[0] = question;
  auto known = [&](const Name& name) {
    for (size_t i = 0; i < name_count; ++i) {
      if (names[i].Is(name)) return true;
    }
    return false;
  };
  Vector<UINT32> addresses;
  const UINT16 answers = Read16(message, 6);
  for (UINT16 i = 0; i < answers; ++i) {
    const Name owner = TRY(ReadName(message, &at));
    if (at + 10 > message.size()) return Failure(EFI_PROTOCOL_ERROR);
    const UINT16 type = Read16(message, at);
    const UINT16 record_class = Read16(message, at + 2);
    const UINT16 length = Read16(message, at + 8);
    at += 10;
    if (length > message.size() - at) return Failure(EFI_PROTOCOL_ERROR);
    const size_t data = at;
    at += length;
    if (record_class != kClassInternet || !known(owner)) continue;
    if (type == kTypeA && length == 4 && addresses.size() < kMostAddresses) {
      const UINT32 address = UINT32{message[data]} << 24 | UINT32{message[data + 1]} << 16 |
                             UINT32{message[data + 2]} << 8 | message[data + 3];
      TRY(addresses.Append(address));
    } else if (type == kTypeCname && name_count <= kMostAliases) {
      size_t alias_at = data;
      const Name alias = TRY(ReadName(message, &alias_at));
      if (alias_at > data + length) return Failure(EFI_PROTOCOL_ERROR);
      names[name_count++] = alias;
    }
  }
  if (addresses.empty()) return Failure(EFI_NOT_FOUND);
  return addresses;
}

}  // namespace dns
