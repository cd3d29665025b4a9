// Where everything of a form goes on the screen, derived from the form's rectangle (or the whole
// console mode), the number of hot keys and the layout kind, afresh at every ShowForm.
//
//   rows top .. top+2       title box (front page: six banner rows)
//   row  MT                 the scroll marker above the menu
//   rows MT+1 .. MB-2       the menu: a prompt column, a value column, the help column
//   row  MB-1               the scroll marker below the menu
//   rows MB .. bottom-2     the key-help footer box, F rows high
//   row  bottom-1           the status row
#pragma once

#include "base/result.h"
#include "ui/display/lib/form_painter.h"

enum class LayoutKind : UINT8 { kNormal = 1, kFrontPage = 2 };

struct ScreenGeometry {
  UINTN left = 0, right = 0, top = 0, bottom = 0;  // right and bottom exclusive
  UINTN footer_height = 0;                         // F
  LayoutKind kind = LayoutKind::kNormal;
  bool modal = false;
  UINTN menu_top = 0, menu_bottom = 0;  // MT and MB
  UINTN third = 0;                      // w
  UINTN prompt_width = 0, value_width = 0, help_width = 0, modal_indent = 0;
  UINTN prompt_column = 0, value_column = 0, help_column = 0, marker_column = 0;

  UINTN Width() const { return right - left; }
  UINTN FirstMenuRow() const { return menu_top + 1; }
  UINTN LastMenuRow() const { return menu_bottom - 2; }
  // The lines the menu shows at once.
  UINTN PageLines() const { return menu_bottom - menu_top - 2; }
  // The columns the menu's rows and its blank rows span (modal forms are narrower).
  UINTN MenuLeft() const { return modal ? left + modal_indent : left; }
  UINTN MenuRight() const { return modal ? right - modal_indent : right; }
};

// The geometry of a form; EFI_INVALID_PARAMETER when its rectangle does not fit the console or
// leaves no room for a menu.
Result<ScreenGeometry> ComputeGeometry(const PAINTER_SCREEN_RECT* rect, UINTN console_columns,
                                       UINTN console_rows, UINTN hot_key_count, LayoutKind kind,
                                       bool modal);
