// Reading text lines in blocks.
#include "shell/lib/line_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;
constexpr CHAR16 kLineFeed = u'\n';
constexpr CHAR16 kCarriageReturn = u'\r';

}  // namespace

Result<size_t> MemorySource::Read(MutableByteView destination) {
  const size_t count = std::min(destination.size(), bytes_.size());
  if (count != 0) std::memcpy(destination.data(), bytes_.data(), count);
  bytes_ = bytes_.subspan(count);
  return count;
}

Result<bool> LineReader::Refill() {
  if (block_.empty()) block_ = TRY(Buffer::Allocate(kBlockSize));
  // A UTF-16 character split across two blocks keeps its first byte.
  const size_t kept = filled_ - used_;
  if (kept != 0) std::memmove(block_.data(), block_.data() + used_, kept);
  filled_ = kept;
  used_ = 0;
  auto got = source_.Read(block_.MutableView().subspan(filled_));
  if (!got) {
    ended_ = true;
    return Failure(got.error());
  }
  filled_ += *got;
  return *got != 0;
}

Result<std::optional<CHAR16>> LineReader::NextCharacter() {
  const size_t width = unicode_ ? 2 : 1;
  while (filled_ - used_ < width) {
    if (!TRY(Refill())) return std::nullopt;
  }
  CHAR16 character = block_[used_];
  if (unicode_) character = static_cast<CHAR16>(character | (block_[used_ + 1] << 8));
  used_ += width;
  return character;
}

Result<std::optional<WideString>> LineReader::Next() {
  if (ended_) return std::nullopt;
  if (!started_) {
    started_ = true;
    while (filled_ < 2 && TRY(Refill())) {
    }
    unicode_ = filled_ >= 2 && LoadFrom<CHAR16>(block_.View()) == kByteOrderMark;
    if (unicode_) used_ = 2;
  }
  WideString line;
  TRY(line.Reserve(0));  // an empty line is a string, not the end
  bool any = false;
  for (;;) {
    auto character = TRY(NextCharacter());
    if (!character.has_value()) {
      ended_ = true;
      break;
    }
    any = true;
    if (*character == kLineFeed) break;
    TRY(line.Append(*character));
  }
  if (!any) return std::nullopt;
  size_t length = line.size();
  while (length > 0 && line[length - 1] == kCarriageReturn) --length;
  line.Truncate(length);
  return std::optional<WideString>(std::move(line));
}
