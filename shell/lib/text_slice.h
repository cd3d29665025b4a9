// Parts of a text view that cannot fail. The standard substr throws for a start beyond the end,
// which firmware cannot; here such a start gives the empty view at the end.
#pragma once

#include <algorithm>

#include "base/wide_string.h"

constexpr WideView Slice(WideView text, size_t start, size_t count = WideView::npos) {
  start = std::min(start, text.size());
  return WideView(text.data() + start, std::min(count, text.size() - start));
}
