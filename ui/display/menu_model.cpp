/*
 * Keeps a menu's highlight and scroll position, the latter as a top row plus the number of that
 * row's lines hidden above the screen. Up and Down choose the highlight first and then scroll to
 * it, while the page moves shift the view first and then pick a highlight inside it. The fields of
 * a date or time form one group, which these moves treat as a unit. HighlightMemory records rows
 * by identity instead of by index, so that a place can be found again in another row list.
 */
#include "ui/display/menu_model.h"

#include <algorithm>
#include <cstring>

// A row with neither prompt nor value text has nothing to show as highlighted, so it is passed
// over like a subtitle.
bool DisplayRow::Selectable() const {
  if (opcode.OpCode() == EFI_IFR_SUBTITLE_OP || greyed || read_only) return false;
  return !prompt.empty() || has_value_text;
}

// --- Places ---------------------------------------------------------------------------------

size_t MenuModel::GroupStart(size_t row) const {
  // Fields count from 0, so field 2 at row 7 gives start 5; the minimum keeps the subtraction from
  // going below row 0.
  if (row == kNoRow || !rows_[row].IsDateOrTime()) return row;
  return row - std::min<size_t>(rows_[row].field, row);
}

size_t MenuModel::GroupEnd(size_t row) const {
  if (row == kNoRow || !rows_[row].IsDateOrTime()) return row;
  return std::min(row + 2 - rows_[row].field, rows_.size() - 1);
}

UINTN MenuModel::LinesFromTopThrough(size_t row) const {
  UINTN lines = 0;
  for (size_t i = top_; i <= row && i < rows_.size(); ++i) lines += rows_[i].line_count;
  return lines - std::min(lines, hidden_);
}

size_t MenuModel::FirstSelectableWithinPage(size_t from) const {
  UINTN lines = 0;
  for (size_t i = from; i < rows_.size() && lines < page_; ++i) {
    if (rows_[i].Selectable()) return i;
    lines += rows_[i].line_count;
  }
  return kNoRow;
}

// Walks back while whole rows fit the budget. With 5 lines to spend and rows of 3, 2 and 2 lines
// above, it takes the two 2-line rows and stops at the 3-line one.
size_t MenuModel::FindTopRow(size_t row, UINTN budget) const {
  size_t top = row;
  while (top > 0 && rows_[top - 1].line_count <= budget) {
    budget -= rows_[top - 1].line_count;
    --top;
  }
  return GroupStart(top);
}

size_t MenuModel::PreviousSelectable(size_t before) const {
  for (size_t i = before; i-- > 0;) {
    if (rows_[i].Selectable()) return GroupStart(i);
  }
  return kNoRow;
}

// Down passes kNoRow to search from the first row, which relies on kNoRow + 1 wrapping to 0.
size_t MenuModel::NextSelectable(size_t after) const {
  for (size_t i = after + 1; i < rows_.size(); ++i) {
    if (rows_[i].Selectable()) return i;
  }
  return kNoRow;
}

size_t MenuModel::LastSelectable() const { return PreviousSelectable(rows_.size()); }

// Moves the top just far enough that the whole of `row`'s group shows: whole rows, or lines of a
// tall top row.
void MenuModel::ScrollToShow(size_t row) {
  const size_t start = GroupStart(row);
  if (start < top_ || (start == top_ && hidden_ > 0 && rows_[start].line_count <= page_)) {
    top_ = start;
    hidden_ = 0;
    return;
  }
  const size_t end = GroupEnd(row);
  while (LinesFromTopThrough(end) > page_) {
    const UINTN excess = LinesFromTopThrough(end) - page_;
    const UINTN top_lines = rows_[top_].line_count;
    // Scrolling stops at the row's own group, and at least one line of the top row stays visible.
    if (top_ >= start) {  // the row itself is taller than the screen
      hidden_ = std::min(hidden_ + excess, top_lines == 0 ? 0 : top_lines - 1);
      return;
    }
    // Hiding part of the top row is enough only if a line of it remains. With 4 lines, 1 hidden
    // and an excess of 2, hidden becomes 3; an excess of 3 drops the row and measures again.
    if (top_lines > 1 && top_lines - hidden_ > excess) {
      hidden_ += excess;
      return;
    }
    ++top_;
    hidden_ = 0;
  }
}

// --- Starting places ------------------------------------------------------------------------

void MenuModel::HighlightFirst() {
  highlight_ = FirstSelectableWithinPage(0);
  top_ = 0;
  hidden_ = 0;
}

// The row must be a real index, not kNoRow. Lines left over after its group go to the rows above
// it.
void MenuModel::HighlightAt(size_t row) {
  const size_t start = GroupStart(row);
  UINTN lines = 0;
  for (size_t i = start; i <= GroupEnd(row); ++i) lines += rows_[i].line_count;
  highlight_ = row;
  top_ = lines >= page_ ? start : FindTopRow(start, page_ - lines);
  hidden_ = 0;
}

// Tries to restore a remembered view and keeps it only if the row's group fits there or starts at
// the top; otherwise the other overload replaces both top and hidden lines.
void MenuModel::HighlightAt(size_t row, size_t top, UINTN hidden) {
  if (top != kNoRow && GroupStart(top) <= row) {
    top_ = GroupStart(top);
    hidden_ = std::min(hidden, rows_[top_].line_count == 0 ? 0 : rows_[top_].line_count - 1);
    if (LinesFromTopThrough(GroupEnd(row)) <= page_ || GroupStart(row) == top_) {
      highlight_ = row;
      return;
    }
  }
  HighlightAt(row);
}

// --- Moves ----------------------------------------------------------------------------------

bool MenuModel::Up() {
  if (highlight_ == kNoRow) return false;
  const size_t start = GroupStart(highlight_);
  highlight_ = start;
  const size_t previous = PreviousSelectable(start);
  if (previous != kNoRow) {
    highlight_ = previous;
    if (previous < top_ || (previous == top_ && hidden_ > 0)) {
      top_ = previous;
      hidden_ = 0;
      return true;
    }
    return false;
  }
  // Lines above the first selectable row are scrolled into view before a further Up wraps round,
  // since the highlight could never reach them.
  if (top_ == 0 && hidden_ == 0) {
    // Round to the last page.
    const size_t last = GroupStart(rows_.size() - 1);
    UINTN lines = 0;
    for (size_t i = last; i < rows_.size(); ++i) lines += rows_[i].line_count;
    top_ = lines >= page_ ? last : FindTopRow(last, page_ - lines);
    hidden_ = 0;
    // The last selectable row may lie above the last page, hence the ScrollToShow that follows.
    const size_t wrapped = LastSelectable();
    if (wrapped != kNoRow) highlight_ = wrapped;
    ScrollToShow(highlight_);
    return true;
  }
  top_ = 0;
  hidden_ = 0;
  return true;
}

bool MenuModel::Down() {
  if (highlight_ == kNoRow) return false;
  // Searching from the group's end skips the remaining fields of a date or time.
  const size_t next = NextSelectable(GroupEnd(highlight_));
  if (next == kNoRow) {
    const size_t first = NextSelectable(kNoRow);
    highlight_ = first == kNoRow ? highlight_ : first;
    top_ = 0;
    hidden_ = 0;
    ScrollToShow(highlight_);
    return true;
  }
  highlight_ = next;
  const size_t top = top_;
  const UINTN hidden = hidden_;
  ScrollToShow(next);
  return top != top_ || hidden != hidden_;
}

bool MenuModel::PageUp() {
  if (rows_.empty()) return false;
  // A top row with a page or more hidden is paged within itself: with a page of 10, 25 hidden
  // lines become 15.
  if (hidden_ >= page_) {
    hidden_ -= page_;
    highlight_ = top_;
    return true;
  }
  // The top row's hidden lines come back into view first, so they are taken off the budget for
  // rows above.
  top_ = FindTopRow(top_, page_ - hidden_);
  hidden_ = 0;
  const size_t first = FirstSelectableWithinPage(top_);
  if (first != kNoRow) highlight_ = GroupStart(first);
  return true;
}

bool MenuModel::PageDown() {
  if (rows_.empty()) return false;
  UINTN used = 0;
  size_t first_cut = kNoRow;
  for (size_t i = top_; i < rows_.size(); ++i) {
    const UINTN lines =
        rows_[i].line_count - (i == top_ ? std::min(hidden_, rows_[i].line_count) : 0);
    if (used + lines > page_) {
      first_cut = i;
      break;
    }
    used += lines;
  }
  // Everything to the end already fits, so only the highlight moves, to the last selectable row in
  // view.
  if (first_cut == kNoRow) {
    for (size_t i = rows_.size(); i-- > top_;) {
      if (rows_[i].Selectable()) {
        highlight_ = GroupStart(i);
        break;
      }
    }
    return false;
  }
  if (first_cut == top_) {
    hidden_ = std::min(hidden_ + page_, rows_[top_].line_count - 1);
  } else {
    top_ = GroupStart(first_cut);
    // Lines of the cut row already seen are hidden: with a page of 10 and 7 used, 3 are. If the
    // top went back to a group's start, that row shows whole.
    hidden_ = top_ == first_cut ? page_ - used : 0;
  }
  const size_t first = FirstSelectableWithinPage(top_);
  if (first != kNoRow) highlight_ = GroupStart(first);
  return true;
}

bool MenuModel::Left() {
  if (highlight_ != kNoRow && rows_[highlight_].IsDateOrTime() && rows_[highlight_].field > 0) {
    --highlight_;
  }
  // Only the highlight moves, within one group, so no scrolling is reported.
  return false;
}

bool MenuModel::Right() {
  if (highlight_ != kNoRow && rows_[highlight_].IsDateOrTime() && rows_[highlight_].field < 2 &&
      highlight_ + 1 < rows_.size()) {
    ++highlight_;
  }
  return false;
}

// --- Highlight memory -----------------------------------------------------------------------

Result<> HighlightMemory::RowIdentity::Set(std::span<const DisplayRow> rows, size_t row) {
  // Stays false until the end, so a failed opcode copy leaves an identity that Find answers with
  // kNoRow.
  valid = false;
  opcode.Reset();
  if (row == kNoRow || row >= rows.size()) return {};
  question_id = rows[row].opcode.QuestionId();
  field = rows[row].field;
  // Statements without a question id are told apart by their opcode bytes.
  if (question_id == 0) opcode = TRY(Buffer::CopyOf(rows[row].opcode.Bytes()));
  // Counts equal rows before this one, so the second of two identical texts gets 1 and Find passes
  // over the first. Matches reads the members set above, so they must come first.
  occurrence = 0;
  for (size_t i = 0; i < row; ++i) {
    if (Matches(rows, i)) ++occurrence;
  }
  valid = true;
  return {};
}

bool HighlightMemory::RowIdentity::Matches(std::span<const DisplayRow> rows, size_t row) const {
  const DisplayRow& candidate = rows[row];
  if (candidate.field != field) return false;
  if (question_id != 0) return candidate.opcode.QuestionId() == question_id;
  const ByteView bytes = candidate.opcode.Bytes();
  return candidate.opcode.QuestionId() == 0 && bytes.size() == opcode.size() &&
         (bytes.empty() || std::memcmp(bytes.data(), opcode.data(), bytes.size()) == 0);
}

size_t HighlightMemory::RowIdentity::Find(std::span<const DisplayRow> rows) const {
  if (!valid) return kNoRow;
  size_t seen = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!Matches(rows, i)) continue;
    if (seen++ == occurrence) return i;
  }
  return kNoRow;
}

void HighlightMemory::Remember(const PAINTER_FORM& form, const MenuModel& model) {
  valid_ = true;
  handle_ = form.HiiHandle;
  form_id_ = form.FormId;
  // A copy that cannot be had only loses the place, never the form.
  (void)highlight_.Set(model.Rows(), model.Highlight());
  (void)top_.Set(model.Rows(), model.Top());
  hidden_ = model.HiddenLines();
}

bool HighlightMemory::IsHighlighted(std::span<const DisplayRow> rows, size_t row) const {
  const size_t found = FindHighlight(rows);
  // Comparing statements rather than indexes makes every field of a highlighted date or time count
  // as highlighted.
  return found != kNoRow && rows[found].statement == rows[row].statement;
}
