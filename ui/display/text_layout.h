// How texts take screen columns, and how they are cut into lines. Inside a text U+FFF0 switches to
// narrow glyphs (one column each) and U+FFF1 to wide glyphs (two columns each); the markers take
// no column. A text starts narrow.
#pragma once

#include <optional>

#include "base/wide_string.h"

inline constexpr CHAR16 kNarrowGlyph = 0xFFF0;
inline constexpr CHAR16 kWideGlyph = 0xFFF1;

inline bool IsGlyphMarker(CHAR16 c) { return c == kNarrowGlyph || c == kWideGlyph; }

// The columns a text takes; it ends at its first NUL, if any.
UINTN DisplayColumns(WideView text);

// Cuts a text into lines of at most `width` columns. A line ends at NUL, LF or CR (a CR LF or
// LF CR pair is one break), else at the last blank that lets it fit (the blank is dropped), else
// after exactly `width` columns; a line always takes at least one character, so a glyph wider
// than the width still makes progress. Each line carries the glyph width in force where it starts.
class LineSplitter {
 public:
  struct Line {
    CHAR16 glyph;  // kNarrowGlyph or kWideGlyph
    WideView text;
  };

  LineSplitter(WideView text, UINTN width);
  std::optional<Line> Next();
  // The lines that are left.
  UINTN Count() const;

 private:
  WideView text_;
  UINTN width_;
  size_t position_ = 0;
  CHAR16 glyph_ = kNarrowGlyph;
};

// The number of lines a text takes at a width: 0 for an empty text.
inline UINTN LineCount(WideView text, UINTN width) { return LineSplitter(text, width).Count(); }
