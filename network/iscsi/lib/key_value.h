// The text of login requests and answers: NUL-ended "key=value" entries (RFC 3720 section 5.1),
// read from a received data segment and written into a request's data segment.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/vector.h"

namespace iscsi {

// The entries of one received text. The values are views into the text, which must outlive the
// list. Each key can be taken once; what is left untaken after a rule set ran is unexpected.
class KeyValueList {
 public:
  // Fails with "protocol error" when an entry has no '=' or the last one has no NUL ending.
  static Result<KeyValueList> Parse(ByteView text);

  // The value of the first untaken entry whose key is exactly `key`, which is then taken.
  std::optional<std::string_view> Take(std::string_view key);
  bool AllTaken() const;

 private:
  struct Entry {
    std::string_view key;
    std::string_view value;
    bool taken;
  };
  Vector<Entry> entries_;
};

// Appends "key=value\0" entries to a data segment of fixed capacity.
class KeyValueWriter {
 public:
  explicit KeyValueWriter(MutableByteView data) : writer_(data) {}

  // "Buffer too small" when the entry does not fit; then nothing is written.
  Result<> Add(std::string_view key, std::string_view value);
  Result<> AddNumber(std::string_view key, uint32_t value);
  size_t Length() const { return writer_.Offset(); }

 private:
  ByteWriter writer_;
};

// A number in decimal, or in hexadecimal after "0x" or "0X"; an empty, malformed or over-long
// number (above 32 bits) gives nothing.
std::optional<uint32_t> ParseNumberText(std::string_view text);

// The value of one hexadecimal digit of either case, or -1.
int HexDigit(char c);

}  // namespace iscsi
