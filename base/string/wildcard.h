// The wild-card grammar of the Unicode collation protocols' MetaiMatch: '*' matches any run of
// characters, '?' any one, "[...]" one character of a set, where "a-c" stands for a range. Each
// character is compared by the caller's order, so the same grammar serves every collation; a
// '[' that is never closed matches nothing.
#pragma once

#include "base/wide_string.h"

namespace wildcard_detail {

// Where the set that opens at pattern[0] ('[') closes, or npos when it never does.
inline size_t SetEnd(WideView pattern) {
  for (size_t at = 1; at < pattern.size(); ++at) {
    if (pattern[at] == u']') return at;
  }
  return WideView::npos;
}

template <typename Order>
bool SetHolds(WideView set, CHAR16 character, const Order& order) {
  for (size_t at = 0; at < set.size(); ++at) {
    if (at + 2 < set.size() && set[at + 1] == u'-') {
      if (order(set[at], character) <= 0 && order(character, set[at + 2]) <= 0) return true;
      at += 2;
      continue;
    }
    if (order(set[at], character) == 0) return true;
  }
  return false;
}

}  // namespace wildcard_detail

// `order(a, b)` is below, at or above 0 as a sorts before, with or after b.
template <typename Order>
bool MatchesWildcard(WideView text, WideView pattern, const Order& order) {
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
        const size_t end = wildcard_detail::SetEnd(pattern.substr(p));
        if (end != WideView::npos &&
            wildcard_detail::SetHolds(pattern.substr(p + 1, end - 1), text[t], order)) {
          p += end + 1;
          ++t;
          continue;
        }
      } else if (order(wanted, text[t]) == 0) {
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
