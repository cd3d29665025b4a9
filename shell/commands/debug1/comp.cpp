// comp [-n count] [-s size] file1 file2: compares two files byte by byte and shows each
// difference as a short block of each file, resynchronising after every block so that an
// inserted or changed run is reported once.
#include <algorithm>
#include <limits>

#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"
#include "uefi/file.h"

namespace {

constexpr WideView kCount = u"-n";
constexpr WideView kSize = u"-s";
constexpr CommandOptionSpec kCompOptions[] = {{kCount, OptionValue}, {kSize, OptionValue}};

constexpr UINT64 kNoLimit = std::numeric_limits<UINT64>::max();
constexpr UINT64 kDefaultLimit = 10;
constexpr UINT64 kDefaultBlockSize = 4;

struct ComparedFile {
  WideString path;  // as the search found it
  CommandFile file;
  Buffer held;
  size_t count = 0;

  // One byte, or none at the end; a read the file refuses is an error, not an end.
  Result<bool> ReadByte(UINT8& byte) {
    byte = 0;
    UINTN size = 1;
    TRY(MappedReadFile(file.get(), &size, &byte));
    return size == 1;
  }

  void Append(UINT8 byte) {
    if (count < held.size()) held[count++] = byte;
  }

  // The first `k` bytes leave; the rest move to the front and zeros fill in behind.
  void Drop(size_t k) {
    const size_t dropped = std::min(k, count);
    std::memmove(held.data(), held.data() + dropped, count - dropped);
    count -= dropped;
    std::memset(held.data() + count, 0, held.size() - count);
  }

  UINT8 At(size_t index) const { return index < count ? held[index] : 0; }
};

void PrintDifferenceBlock(const CHAR16* tag, const ComparedFile& file, UINT64 address,
                          size_t block_size) {
  (void)PrintFormat(u"%s: %s\r\n  %08x:", tag, file.path.View(), address);
  for (size_t at = 0; at < file.count; ++at) (void)PrintFormat(u" %02x", file.held[at]);
  if (file.count < block_size) (void)Print(Debug1::kEndOfFile);
  (void)PrintFormat(u"    *");
  for (size_t at = 0; at < file.count; ++at) {
    const UINT8 byte = file.held[at];
    (void)PrintFormat(u"%c", static_cast<CHAR16>(byte >= 0x20 && byte <= 0x7E ? byte : '.'));
  }
  (void)PrintFormat(u"*\r\n");
}

enum class CompareState : UINT8 { kMatching, kDiffering, kSkipping };

class Comparison {
 public:
  Comparison(ComparedFile& first, ComparedFile& second, UINT64 limit, size_t block_size)
      : first_(first), second_(second), limit_(limit), block_size_(block_size) {}

  UINT64 Differences() const { return differences_; }

  // The file whose read failed, or null when the comparison ran to its end.
  ComparedFile* Run() {
    while (differences_ < limit_) {
      UINT8 byte1 = 0, byte2 = 0;
      auto got1 = first_.ReadByte(byte1);
      if (!got1) return &first_;
      auto got2 = second_.ReadByte(byte2);
      if (!got2) return &second_;
      ++bytes_read_;
      if (!*got1 && !*got2 && first_.count == 0 && second_.count == 0) break;
      if (state_ == CompareState::kSkipping && (!*got1 || !*got2)) break;
      if (state_ == CompareState::kSkipping) {
        if (byte1 == byte2) state_ = CompareState::kMatching;
        continue;
      }
      if (state_ == CompareState::kMatching) {
        if (byte1 == byte2) continue;
        state_ = CompareState::kDiffering;
        address_ = bytes_read_;
      }
      if (*got1) first_.Append(byte1);
      if (*got2) second_.Append(byte2);
      const bool full = first_.count == block_size_ || second_.count == block_size_;
      if ((full || (!*got1 && !*got2)) && !Report()) break;
    }
    return nullptr;
  }

 private:
  // Shows the difference and moves both buffers on to where the files agree again; false when
  // this was the last one.
  bool Report() {
    ++differences_;
    (void)Print(Debug1::kDifference, differences_);
    PrintDifferenceBlock(u"File1", first_, address_, block_size_);
    PrintDifferenceBlock(u"File2", second_, address_, block_size_);
    if (first_.count == 0 || second_.count == 0) return false;
    const size_t shorter = std::min(first_.count, second_.count);
    const size_t longer = std::max(first_.count, second_.count);
    size_t agree = 1;
    while (agree < shorter && first_.held[agree] != second_.held[agree]) ++agree;
    size_t k;
    if (agree >= shorter && state_ != CompareState::kMatching) {
      state_ = CompareState::kSkipping;
      k = shorter;
    } else {
      size_t differ = agree;
      while (differ < longer && first_.At(differ) == second_.At(differ)) ++differ;
      if (differ < longer) {
        address_ += differ;
        state_ = CompareState::kDiffering;
        k = differ;
      } else {
        state_ = CompareState::kMatching;
        k = longer;
      }
    }
    first_.Drop(k);
    second_.Drop(k);
    return true;
  }

  ComparedFile& first_;
  ComparedFile& second_;
  UINT64 limit_;
  size_t block_size_;
  UINT64 bytes_read_ = 0;
  UINT64 address_ = 0;
  UINT64 differences_ = 0;
  CompareState state_ = CompareState::kMatching;
};

// -n and -s: "all" (for -n) or a number that is not 0.
std::optional<UINT64> ReadLimit(CommandContext& context, WideView option, UINT64 fallback,
                                bool all_allowed, bool& failed) {
  if (!context.Arguments.HasOption(option)) return fallback;
  auto value = context.Arguments.GetOptionValue(option);
  if (!value) {
    (void)Print(Debug1::kMissingArgument, context.Name, option);
    failed = true;
    return std::nullopt;
  }
  if (all_allowed && context.Shell.Collation().SameNoCase(*value, u"all")) return kNoLimit;
  std::optional<UINT64> number;
  if (LooksLikeNumber(*value, {.stop_at_space = true})) {
    if (auto parsed = ParseNumberText(*value, {.stop_at_space = true})) number = *parsed;
  }
  if (!number || *number == 0) {
    (void)Print(Debug1::kBadValue, context.Name, *value, option);
    failed = true;
    return std::nullopt;
  }
  return number;
}

bool OpenCompared(CommandContext& context, WideView word, ComparedFile& compared) {
  auto found = FindFileOnSearchPath(word);
  if (!found) {
    (void)Print(Debug1::kFileNotFound, context.Name, word);
    return false;
  }
  compared.path = std::move(*found);
  auto handle = OpenFileByPath(compared.path.View(), EFI_FILE_MODE_READ, 0);
  if (!handle) {
    (void)Print(Debug1::kCannotOpenFile, context.Name, word);
    return false;
  }
  compared.file.Set(*handle);
  return true;
}

SHELL_STATUS RunComp(CommandContext& context) {
  const size_t words = context.Arguments.CountPositionalValues();
  if (words != 3) {
    (void)Print(words < 3 ? Debug1::kTooFewArguments : Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  ComparedFile first, second;
  const bool first_open = OpenCompared(context, *context.Arguments.GetPositionalValue(1), first);
  const bool second_open = OpenCompared(context, *context.Arguments.GetPositionalValue(2), second);
  if (!first_open || !second_open) return SHELL_NOT_FOUND;
  const UINT64 larger = std::max(MappedGetFileSize(first.file.get()).value_or(0),
                                 MappedGetFileSize(second.file.get()).value_or(0));

  bool failed = false;
  auto limit = ReadLimit(context, kCount, kDefaultLimit, true, failed);
  if (failed) return SHELL_INVALID_PARAMETER;
  auto block_size = ReadLimit(context, kSize, kDefaultBlockSize, false, failed);
  if (failed) return SHELL_INVALID_PARAMETER;
  const UINT64 block = std::min(*block_size, larger);
  if (block > SIZE_MAX) return SHELL_OUT_OF_RESOURCES;
  auto held1 = Buffer::Zeroed(static_cast<size_t>(block));
  auto held2 = Buffer::Zeroed(static_cast<size_t>(block));
  if (!held1 || !held2) return SHELL_OUT_OF_RESOURCES;
  first.held = std::move(*held1);
  second.held = std::move(*held2);

  Comparison comparison(first, second, *limit, static_cast<size_t>(block));
  if (ComparedFile* unreadable = comparison.Run()) {
    (void)Print(Debug1::kReadFileError, context.Name, unreadable->path.View());
    return SHELL_DEVICE_ERROR;
  }
  if (comparison.Differences() == 0) {
    (void)Print(Debug1::kNoDifferences);
    return SHELL_SUCCESS;
  }
  (void)Print(Debug1::kDifferencesFound);
  return SHELL_NOT_EQUAL;
}

}  // namespace

constinit const CommandSpec kCompCommand = {.Name = u"comp",
                                            .Options = kCompOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintDebug1Unknown,
                                            .ParseFailed = Debug1ParseFailed,
                                            .Run = RunComp};
