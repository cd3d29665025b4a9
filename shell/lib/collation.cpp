// The wild-card grammar of the collation, for collations that have no platform behind them.
#include "shell/lib/collation.h"

#include "shell/lib/text_slice.h"

namespace {

// Where the set that opens at pattern[0] ('[') closes, or npos when it never does.
size_t SetEnd(WideView pattern) {
  for (size_t at = 1; at < pattern.size(); ++at) {
    if (pattern[at] == u']') return at;
  }
  return WideView::npos;
}

bool SetHolds(const TextCollation& collation, WideView set, CHAR16 character) {
  const WideView one(&character, 1);
  for (size_t at = 0; at < set.size(); ++at) {
    if (at + 2 < set.size() && set[at + 1] == u'-') {
      if (collation.CompareNoCase(WideView(&set[at], 1), one) <= 0 &&
          collation.CompareNoCase(one, WideView(&set[at + 2], 1)) <= 0) {
        return true;
      }
      at += 2;
      continue;
    }
    if (collation.SameNoCase(WideView(&set[at], 1), one)) return true;
  }
  return false;
}

}  // namespace

bool TextCollation::MatchesPattern(WideView text, WideView pattern) const {
  // The last '*' seen and the text position it was tried at, so a mismatch retries one
  // character further instead of recursing.
  size_t star = WideView::npos;
  size_t star_text = 0;
  size_t p = 0;
  size_t t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const CHAR16 wanted = pattern[p];
      if (wanted == u'*') {
        star = p++;
        star_text = t;
        continue;
      }
      if (wanted == u'?') {
        ++p;
        ++t;
        continue;
      }
      if (wanted == u'[') {
        const size_t end = SetEnd(Slice(pattern, p));
        if (end != WideView::npos && SetHolds(*this, Slice(pattern, p + 1, end - 1), text[t])) {
          p += end + 1;
          ++t;
          continue;
        }
      } else if (SameNoCase(WideView(&pattern[p], 1), WideView(&text[t], 1))) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star == WideView::npos) return false;
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}
