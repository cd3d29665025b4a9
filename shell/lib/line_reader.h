// Text files line by line, as scripts and manual pages are read: UTF-16 when the file begins
// with the byte-order mark, 8-bit text otherwise (each byte one character, so 0xE9 is U+00E9).
// The file is read in blocks, not a character at a time; a line ends at LF, and carriage
// returns before it are dropped. A last line without LF still counts.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"

// Where the bytes come from: a file, or bytes in memory.
class ByteSource {
 public:
  // Fills the front of `destination`; 0 bytes at the end.
  virtual Result<size_t> Read(MutableByteView destination) = 0;

 protected:
  ~ByteSource() = default;
};

class LineReader {
 public:
  static constexpr size_t kBlockSize = 4096;

  explicit LineReader(ByteSource& source) : source_(source) {}

  // The next line, or none at the end. A read error is returned as it is, and the reader stays
  // at its end afterwards.
  Result<std::optional<WideString>> Next();
  bool IsUnicode() const { return unicode_; }

 private:
  Result<bool> Refill();
  Result<std::optional<CHAR16>> NextCharacter();

  ByteSource& source_;
  Buffer block_;
  size_t filled_ = 0;
  size_t used_ = 0;
  bool started_ = false;
  bool unicode_ = false;
  bool ended_ = false;
};

// Bytes in memory as a source, for texts that are already there.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  Result<size_t> Read(MutableByteView destination) override;

 private:
  ByteView bytes_;
};
