// The fuzzers' input as UTF-16 text: each pair of bytes is one character.
#pragma once

#include <cstring>
#include <string>

#include "base/wide_string.h"

inline std::u16string WideTextOf(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  return text;
}
