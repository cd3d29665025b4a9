// Splitting a command line at its first pipe.
#include "shell/core/pipe_split.h"

#include "shell/core/line_scanner.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr CHAR16 kAsciiPipeMark = u'a';

}  // namespace

Result<std::optional<PipeSplit>> SplitAtPipe(WideView line) {
  const size_t bar = FindActive(line, kPipeCharacter);
  if (bar == WideView::npos) return std::nullopt;
  PipeSplit split{.left = TrimBlanks(Slice(line, 0, bar)), .right = Slice(line, bar + 1)};
  const WideView right = split.right;
  split.ascii =
      !right.empty() && right[0] == kAsciiPipeMark && (right.size() == 1 || right[1] == kBlank);
  if (split.ascii) split.right.remove_prefix(1);
  split.right = TrimBlanks(split.right);
  if (split.left.empty() || split.right.empty()) return Failure(EFI_INVALID_PARAMETER);
  return split;
}
