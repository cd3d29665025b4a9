// Shortening and normalising volume paths in place.
#include "base/string/path.h"

#include "base/memory.h"
#include "base/string/bounded.h"

namespace {

constexpr CHAR16 kSeparator = u'\\';
constexpr CHAR16 kVolumeMark = u':';

// Removes `count` characters at `at`, moving the rest of the string (and its terminator) left.
void RemoveCharacters(CHAR16* at, UINTN count) {
  CopyBuffer(at, at + count, WideStrSize(at + count));
}

void FoldDoubledSeparators(CHAR16* path) {
  while (CHAR16* doubled = WideStrFind(path, u"\\\\")) RemoveCharacters(doubled, 1);
}

void FoldCurrentDirectories(CHAR16* path) {
  while (CHAR16* current = WideStrFind(path, u"\\.\\")) RemoveCharacters(current, 2);
}

// Each pass removes a "..", and the element before it when there is one.
void ResolveParentDirectories(CHAR16* path) {
  while (CHAR16* separator = WideStrFind(path, u"\\..")) {
    const CHAR16* after_dots = separator + 3;
    if (*after_dots != kSeparator && *after_dots != 0) return;  // a name such as "..b"
    // Cutting the path behind the separator leaves what follows the dots in place, so it can be
    // moved down behind whatever remains once the element before is gone.
    separator[1] = 0;
    RemoveLastPathElement(path);
    if (*after_dots == kSeparator) {
      const CHAR16* rest = after_dots + 1;
      CopyBuffer(path + WideStrLength(path), rest, WideStrSize(rest));
    }
  }
}

}  // namespace

BOOLEAN RemoveLastPathElement(CHAR16* path) {
  if (path == nullptr) return FALSE;
  CHAR16* cut = nullptr;
  for (CHAR16* at = path; *at != 0; ++at) {
    if (at[0] == kSeparator && at[1] != 0) cut = at + 1;
    if (at[0] == kVolumeMark && at[1] != kSeparator && at[1] != 0) cut = at + 1;
  }
  if (cut == nullptr) return FALSE;
  *cut = 0;
  return TRUE;
}

CHAR16* NormalizePath(CHAR16* path) {
  if (path == nullptr) return nullptr;
  for (CHAR16* at = path; *at != 0; ++at) {
    if (*at == u'/') *at = kSeparator;
  }
  FoldDoubledSeparators(path);
  FoldCurrentDirectories(path);
  const UINTN length = WideStrLength(path);
  if (length >= 2 && path[length - 2] == kSeparator && path[length - 1] == u'.') {
    path[length - 1] = 0;
  }
  ResolveParentDirectories(path);
  return path;
}
