// Drawing one form into the canvas from the menu model: the screen clear, the title and footer
// boxes or the front page's banner, the menu rows with their scroll marks, the help column with
// its pages, the key-help footer with the hot keys, and the status row. Every frame is drawn
// whole; the canvas sends only what changed.
#pragma once

#include "ui/display/canvas.h"
#include "ui/display/display_messages.h"
#include "ui/display/menu_model.h"
#include "ui/display/ports.h"
#include "ui/display/screen_geometry.h"

// Box drawing shared by the frames, dialogs and pop-ups: a border from column `left` to column
// `right` (both inclusive) on rows `top` and `bottom`, sides on the rows between, inside blank.
void DrawBox(Canvas& canvas, UINTN left, UINTN right, UINTN top, UINTN bottom, UINT8 attribute);
void DrawHorizontalBorder(Canvas& canvas, UINTN left, UINTN right, UINTN row, CHAR16 first,
                          CHAR16 last);

// The front page's banner: six lines of three string ids (left, centre, right).
struct BannerTable {
  static constexpr UINTN kLines = 6;
  static constexpr UINTN kAlignments = 3;
  EFI_STRING_ID ids[kLines][kAlignments] = {};
};

// The layout kind of a form, from its form-set opcodes and statements; banner opcodes seen on a
// front page fill the table.
LayoutKind DetectLayout(const PAINTER_FORM& form, BannerTable& banner);

// The rows of a form: each statement that is not a GUID opcode, each followed by its nested
// statements, with their prompts and the lines they take.
Result<Vector<DisplayRow>> BuildDisplayRows(const PAINTER_FORM& form,
                                            const ScreenGeometry& geometry, FormStrings& strings);

// The width of a row's prompt column.
UINTN PromptWidth(const ScreenGeometry& geometry, const DisplayRow& row);

// The help column's pages: how many, and which lines each shows.
struct HelpPages {
  UINTN lines = 0;
  UINTN rows = 0;  // R: rows MT+1 to MB-2
  UINTN Count() const;
};

class FormView {
 public:
  FormView(Canvas& canvas, const DisplayMessages& messages, FormStrings& strings,
           const PAINTER_FORM& form, const ScreenGeometry& geometry)
      : canvas_(canvas), messages_(messages), strings_(strings), form_(form), g_(geometry) {}

  // The whole-screen clear.
  void ClearScreen();
  // Title and footer boxes, or the banner of a front page; nothing for a modal form.
  Result<> DrawFrame(const BannerTable& banner);
  // The menu. A value that matches none of its options, in a row on screen, is answered as that
  // row (when `check_mismatch`), else kNoRow.
  Result<size_t> DrawMenu(const MenuModel& model, bool check_mismatch);
  // The help of the highlighted statement; returns the number of pages (1 without paging).
  Result<UINTN> DrawHelp(const MenuModel& model, UINTN page);
  // The key-help footer for the highlighted row (null: none), browsing or selecting.
  void DrawKeyHelp(const DisplayRow* row, bool selecting);
  void DrawHotKeyHelp(bool show);
  // The "!!" indicator and "Configuration changed" on the status row.
  void DrawInputError(bool on);
  void DrawConfigurationChanged(bool on);

  // Lays out one row's value text as the menu draws it (used also by the editors that draw
  // over a row): the text and the column it starts at.
  struct PlacedValue {
    WideString text;
    UINTN column = 0;
  };
  Result<PlacedValue> PlaceValue(const DisplayRow& row);

 private:
  Result<size_t> DrawRow(const DisplayRow& row, UINTN screen_row, UINTN hidden, bool highlighted,
                         bool check_mismatch, bool* cut);
  void DrawFooterCell(UINTN column, UINTN row, UINTN width, WideView text);
  void DrawStatus(UINTN column, WideView text, UINT8 attribute, bool on);
  UINTN MenuAreaRight() const;

  Canvas& canvas_;
  const DisplayMessages& messages_;
  FormStrings& strings_;
  const PAINTER_FORM& form_;
  const ScreenGeometry& g_;
};
