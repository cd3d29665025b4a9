// Copying a text while replacing every occurrence of a pattern, as command lines, scripts and
// messages need it. The copy grows as far as the replacements take it.
#pragma once

#include "base/result.h"
#include "base/wide_string.h"

inline constexpr CHAR16 kEscapeCharacter = u'^';

// Every occurrence of `find` in `source`, left to right and without overlap, becomes `replace`;
// with `skip_after_caret` an occurrence directly after a '^' stays as it is. An empty source or
// pattern is EFI_INVALID_PARAMETER.
Result<WideString> CopyWithReplace(WideView source, WideView find, WideView replace,
                                   bool skip_after_caret);
