// Copying a text while replacing a pattern.
#include "shell/lib/text_replace.h"

#include "shell/lib/text_slice.h"

Result<WideString> CopyWithReplace(WideView source, WideView find, WideView replace,
                                   bool skip_after_caret) {
  if (source.empty() || find.empty()) return Failure(EFI_INVALID_PARAMETER);
  WideString copy;
  TRY(copy.Reserve(source.size()));
  size_t at = 0;
  for (size_t found = source.find(find); found != WideView::npos; found = source.find(find, at)) {
    if (skip_after_caret && found > 0 && source[found - 1] == kEscapeCharacter) {
      // Only this one character is passed over, so an occurrence starting right after it counts.
      TRY(copy.Append(Slice(source, at, found + 1 - at)));
      at = found + 1;
      continue;
    }
    TRY(copy.Append(Slice(source, at, found - at)));
    TRY(copy.Append(replace));
    at = found + find.size();
  }
  TRY(copy.Append(Slice(source, at)));
  return copy;
}
