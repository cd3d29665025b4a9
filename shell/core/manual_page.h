// Manual pages: a small troff-like text. A title line ".TH name 0 \"summary\"" begins a page,
// ".SH NAME" lines begin its sections, '#' lines are comments, and the page ends at the next
// title or at the end of the text.
#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/lib/line_reader.h"

// Lines are cut at this many characters, as a 1024-byte line buffer holds them.
inline constexpr size_t kManualLineLimit = 511;

// The page's sections from the text: every section when `sections` is null, else those named in
// the comma-separated list (compared exactly). Each line ends in CR LF, the ".SH" lines left out.
// EFI_NOT_FOUND when the first title names another command, when there is no title, or when no
// line was selected; read errors pass through. The command's name counts from its last '/', ':'
// or '\', and names compare without regard to the case of a to z.
Result<WideString> ReadManualSections(LineReader& lines, WideView command, const CHAR16* sections);
