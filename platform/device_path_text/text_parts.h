// The pieces that device-path texts are made of, in both directions: numbers, GUIDs, byte runs,
// IP addresses and 8-bit strings to text; the same from the arguments of a node's text; and the
// growing node that a parsed text fills.
#pragma once

#include <cstring>
#include <optional>

#include "base/bytes.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/base_types.h"

namespace dptext {

// Text that collects pieces and remembers whether memory ran out on the way.
class TextBuilder {
 public:
  void Add(WideView text);
  void Add(CHAR16 character) { Add(WideView(&character, 1)); }
  void Hex(uint64_t value);  // "0x" and upper-case digits
  void Decimal(uint64_t value);
  void Guid(const EFI_GUID& guid);
  // Two digits a byte, in memory order.
  void HexBytes(ByteView bytes);
  void Ipv4(ByteView address);
  void Ipv6(ByteView address);
  void Ascii(ByteView text);

  bool failed() const { return failed_; }
  WideView View() const { return text_.View(); }
  Result<WideString> Finish();

 private:
  WideString text_;
  bool failed_ = false;
};

// The comma-separated arguments between a node text's parentheses, without surrounding blanks.
// An argument beyond the last reads as empty.
class Arguments {
 public:
  static constexpr size_t kMaxArguments = 64;
  static std::optional<Arguments> Split(WideView inner);

  size_t size() const { return count_; }
  WideView operator[](size_t index) const { return index < count_ ? items_[index] : WideView(); }

 private:
  WideView items_[kMaxArguments];
  size_t count_ = 0;
};

// "0x" and hexadecimal, or decimal; an empty text is 0. Nothing for other text or a value wider
// than `bytes`.
std::optional<uint64_t> ParseNumber(WideView text, size_t bytes = 8);
// Hexadecimal digits alone, no prefix, that fit in `bytes`.
std::optional<uint64_t> ParseHexDigits(WideView text, size_t bytes);
std::optional<EFI_GUID> ParseGuid(WideView text);
// Exactly `size` bytes of two digits each, with an optional "0x" in front (an empty text gives
// zeros); `separator` between the bytes when it is not 0.
bool ParseHexBytes(WideView text, MutableByteView out, CHAR16 separator = 0);
// Any even number of digits, for vendor data.
std::optional<Vector<uint8_t>> ParseHexRun(WideView text);
bool ParseIpv4(WideView text, MutableByteView out);
bool ParseIpv6(WideView text, MutableByteView out);

// A node being built: the header is filled in by Finish.
class NodeBuilder {
 public:
  NodeBuilder(UINT8 type, UINT8 sub_type, size_t fixed_length);

  template <typename T>
  void Put(size_t offset, T value) {
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(bytes_.data() + offset, &value, sizeof(T));
  }
  void PutBytes(size_t offset, ByteView bytes);
  // Appends at the end of the node.
  void Append(ByteView bytes);
  void AppendWide(WideView text);
  MutableByteView At(size_t offset, size_t size) { return {bytes_.data() + offset, size}; }

  // The node's bytes; EFI_OUT_OF_RESOURCES when memory ran out, EFI_INVALID_PARAMETER when it
  // grew beyond a node's 16-bit length.
  Result<ByteView> Finish();

 private:
  Vector<uint8_t> bytes_;
  bool failed_ = false;
};

}  // namespace dptext
