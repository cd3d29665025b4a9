#include "ui/display/text_layout.h"

namespace {

constexpr CHAR16 kLineFeed = u'\n';
constexpr CHAR16 kCarriageReturn = u'\r';
constexpr CHAR16 kBlank = u' ';

bool IsBreak(CHAR16 c) { return c == 0 || c == kLineFeed || c == kCarriageReturn; }

UINTN ColumnsOf(CHAR16 glyph) { return glyph == kWideGlyph ? 2 : 1; }

}  // namespace

UINTN DisplayColumns(WideView text) {
  UINTN columns = 0;
  CHAR16 glyph = kNarrowGlyph;
  for (CHAR16 c : text) {
    if (c == 0) break;
    if (IsGlyphMarker(c)) {
      glyph = c;
    } else {
      columns += ColumnsOf(glyph);
    }
  }
  return columns;
}

LineSplitter::LineSplitter(WideView text, UINTN width) : text_(text), width_(width) {
  // A text stops at its first NUL.
  for (size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == 0) {
      text_ = text_.substr(0, i);
      break;
    }
  }
}

std::optional<LineSplitter::Line> LineSplitter::Next() {
  // A narrow marker directly before a CR stands for nothing: it is skipped with the CR.
  if (position_ + 1 < text_.size() && text_[position_] == kNarrowGlyph &&
      text_[position_ + 1] == kCarriageReturn) {
    glyph_ = kNarrowGlyph;
    position_ += 2;
    if (position_ < text_.size() && text_[position_] == kLineFeed) ++position_;
  }
  if (position_ >= text_.size() || width_ == 0) return std::nullopt;

  const size_t start = position_;
  const CHAR16 start_glyph = glyph_;
  CHAR16 glyph = glyph_;
  UINTN columns = 0;
  std::optional<size_t> last_blank;
  CHAR16 glyph_at_blank = glyph;
  size_t at = start;
  for (; at < text_.size(); ++at) {
    const CHAR16 c = text_[at];
    if (IsBreak(c)) {
      const Line line{start_glyph, text_.substr(start, at - start)};
      size_t next = at + 1;
      if (next < text_.size() && IsBreak(text_[next]) && text_[next] != c && text_[next] != 0) {
        ++next;
      }
      position_ = next;
      glyph_ = glyph;
      return line;
    }
    if (IsGlyphMarker(c)) {
      glyph = c;
      continue;
    }
    if (columns + ColumnsOf(glyph) > width_ && columns > 0) {
      if (last_blank) {
        position_ = *last_blank + 1;
        glyph_ = glyph_at_blank;
        return Line{start_glyph, text_.substr(start, *last_blank - start)};
      }
      position_ = at;
      glyph_ = glyph;
      return Line{start_glyph, text_.substr(start, at - start)};
    }
    if (c == kBlank) {
      last_blank = at;
      glyph_at_blank = glyph;
    }
    columns += ColumnsOf(glyph);
  }
  position_ = at;
  glyph_ = glyph;
  return Line{start_glyph, text_.substr(start, at - start)};
}

UINTN LineSplitter::Count() const {
  LineSplitter copy = *this;
  UINTN count = 0;
  while (copy.Next()) ++count;
  return count;
}
