// The menu of one form as a model, apart from any drawing: its rows, which one is highlighted,
// which row is at the top of the screen (and how many lines of a tall top row are scrolled away
// above it), and how the highlight moves. The view draws what the model says; the model never
// touches the console.
//
// Rows come in display order, nested statements right after their parent. A date or a time is
// three rows, one per field, that share one screen line: fields 0 and 1 take no line and field 2
// takes it. Such a group is always entered, and scrolled, as a whole.
#pragma once

#include "base/buffer.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "ui/display/painter_records.h"

struct DisplayRow {
  PAINTER_STATEMENT* statement = nullptr;
  IfrOpView opcode;
  UINT16 sequence = 0;  // counts statements in display order
  WideString prompt;
  UINTN line_count = 1;
  UINT8 field = 0;  // date: month, day, year; time: hour, minute, second
  bool greyed = false;
  bool read_only = false;
  bool nested = false;
  bool has_value_text = false;
  // Where the last drawing of the menu put the row; only rows drawn have a place.
  bool on_screen = false;
  UINTN screen_row = 0;

  bool IsDateOrTime() const {
    return opcode.OpCode() == EFI_IFR_DATE_OP || opcode.OpCode() == EFI_IFR_TIME_OP;
  }
  bool Selectable() const;
};

inline constexpr size_t kNoRow = SIZE_MAX;

class MenuModel {
 public:
  MenuModel(std::span<DisplayRow> rows, UINTN page_lines) : rows_(rows), page_(page_lines) {}

  std::span<DisplayRow> Rows() const { return rows_; }
  bool Empty() const { return rows_.empty(); }
  UINTN PageLines() const { return page_; }

  size_t Highlight() const { return highlight_; }
  size_t Top() const { return top_; }
  UINTN HiddenLines() const { return hidden_; }
  const DisplayRow* HighlightedRow() const {
    return highlight_ == kNoRow ? nullptr : &rows_[highlight_];
  }
  void SetView(size_t highlight, size_t top, UINTN hidden) {
    highlight_ = highlight;
    top_ = top;
    hidden_ = hidden;
  }

  // Starting places.
  void HighlightFirst();
  // Highlights `row`; keeps `top` and `hidden` when the row is visible from there within a
  // page, else picks a top that shows it.
  void HighlightAt(size_t row, size_t top, UINTN hidden);
  // Highlights `row` with a top that shows it.
  void HighlightAt(size_t row);

  // The key loop's moves. Each answers whether the rows on screen changed.
  bool Up();
  bool Down();
  bool PageUp();
  bool PageDown();
  bool Left();
  bool Right();

  // The first row of `row`'s date or time group, and the last.
  size_t GroupStart(size_t row) const;
  size_t GroupEnd(size_t row) const;
  // The first row that starts within a page of lines from `from` and can take the highlight.
  size_t FirstSelectableWithinPage(size_t from) const;
  // The top row that lets `budget` lines show above and including `row` ... walking back from
  // `row` while the rows before it fit in `budget` lines.
  size_t FindTopRow(size_t row, UINTN budget) const;

 private:
  UINTN LinesFromTopThrough(size_t row) const;
  size_t PreviousSelectable(size_t before) const;
  size_t NextSelectable(size_t after) const;
  size_t LastSelectable() const;
  void ScrollToShow(size_t row);

  std::span<DisplayRow> rows_;
  UINTN page_;
  size_t highlight_ = kNoRow;
  size_t top_ = 0;
  UINTN hidden_ = 0;
};

// Where the highlight was on a form, kept between two showings of it so that a form shown again
// comes back with the same row highlighted and the same rows on screen. A row is known by its
// question id and which of the rows with that id it is, or, for statements without an id, by
// its opcode's bytes and which of the rows with those bytes it is; and by its field.
class HighlightMemory {
 public:
  void Remember(const PAINTER_FORM& form, const MenuModel& model);
  void Forget() { valid_ = false; }
  bool IsOf(const PAINTER_FORM& form) const {
    return valid_ && handle_ == form.HiiHandle && form_id_ == form.FormId;
  }
  // The remembered rows in this form's rows, or kNoRow.
  size_t FindHighlight(std::span<const DisplayRow> rows) const { return highlight_.Find(rows); }
  size_t FindTop(std::span<const DisplayRow> rows) const { return top_.Find(rows); }
  UINTN HiddenLines() const { return hidden_; }
  // Whether `statement`'s first row is the one remembered as highlighted.
  bool IsHighlighted(std::span<const DisplayRow> rows, size_t row) const;

  // Set when ShowForm hands the browser a reason to show the same form again in place.
  bool keep_place = false;

 private:
  struct RowIdentity {
    bool valid = false;
    EFI_QUESTION_ID question_id = 0;
    Buffer opcode;  // when the question id is 0
    size_t occurrence = 0;
    UINT8 field = 0;

    Result<> Set(std::span<const DisplayRow> rows, size_t row);
    bool Matches(std::span<const DisplayRow> rows, size_t row) const;
    size_t Find(std::span<const DisplayRow> rows) const;
  };

  bool valid_ = false;
  EFI_HII_HANDLE handle_ = nullptr;
  UINT16 form_id_ = 0;
  RowIdentity highlight_;
  RowIdentity top_;
  UINTN hidden_ = 0;
};
