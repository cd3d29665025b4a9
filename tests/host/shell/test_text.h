// Conversions between the tests' UTF-8 text and the shell's UTF-16.
#pragma once

#include <string>
#include <vector>

#include "base/wide_string.h"

// Converts text between UTF-8 and UTF-16 in both directions and builds argument vectors from it.
// Utf16 takes the length of a sequence from its lead byte and splits code points from 0x10000 up
// into surrogate pairs; Utf8 joins such pairs again. TestWords converts its words with Utf16 and
// owns the results, so the pointers it hands out are valid only while it lives.
inline std::u16string Utf16(std::string_view text) {
  std::u16string wide;
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = text[at];
    char32_t code = lead;
    size_t length = 1;
    if (lead >= 0xF0) {
      code = lead & 0x07, length = 4;
    } else if (lead >= 0xE0) {
      code = lead & 0x0F, length = 3;
    } else if (lead >= 0xC0) {
      code = lead & 0x1F, length = 2;
    }
    for (size_t index = 1; index < length && at + index < text.size(); ++index) {
      code = (code << 6) | (text[at + index] & 0x3F);
    }
    at += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += char16_t(0xD800 + (code >> 10));
      wide += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      wide += char16_t(code);
    }
  }
  return wide;
}

inline std::string Utf8(WideView text) {
  std::string narrow;
  for (size_t at = 0; at < text.size(); ++at) {
    char32_t code = text[at];
    if (code >= 0xD800 && code < 0xDC00 && at + 1 < text.size()) {
      // Takes the second half of the pair as well: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which
      // is 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++at] - 0xDC00);
    }
    if (code < 0x80) {
      narrow += char(code);
    } else if (code < 0x800) {
      narrow += char(0xC0 | (code >> 6));
      narrow += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      narrow += char(0xE0 | (code >> 12));
      narrow += char(0x80 | ((code >> 6) & 0x3F));
      narrow += char(0x80 | (code & 0x3F));
    } else {
      narrow += char(0xF0 | (code >> 18));
      narrow += char(0x80 | ((code >> 12) & 0x3F));
      narrow += char(0x80 | ((code >> 6) & 0x3F));
      narrow += char(0x80 | (code & 0x3F));
    }
  }
  return narrow;
}

// Words for an argument vector: the strings and the pointers a command sees.
class TestWords {
 public:
  explicit TestWords(std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) texts_.push_back(Utf16(word));
    // The pointers are taken only once all texts are stored, since a growing vector moves its
    // strings, and short ones keep their characters inside the object.
    for (const std::u16string& text : texts_) pointers_.push_back(text.c_str());
  }
  // A copy would hold pointers into the strings of the object it was made from.
  TestWords(const TestWords&) = delete;
  TestWords& operator=(const TestWords&) = delete;
  std::span<const CHAR16* const> Words() const { return pointers_; }

 private:
  std::vector<std::u16string> texts_;
  std::vector<const CHAR16*> pointers_;
};
