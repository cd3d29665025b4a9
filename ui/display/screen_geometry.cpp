#include "ui/display/screen_geometry.h"

namespace {

constexpr UINTN kFooterBaseHeight = 4;
constexpr UINTN kHotKeysPerFooterRow = 3;
constexpr UINTN kMinimumMenuHeight = 10;  // beyond the footer
constexpr UINTN kTitleRows = 3;
constexpr UINTN kBannerRows = 6;

UINTN AtLeastZero(INT64 value) { return value < 0 ? 0 : static_cast<UINTN>(value); }

}  // namespace

Result<ScreenGeometry> ComputeGeometry(const PAINTER_SCREEN_RECT* rect, UINTN console_columns,
                                       UINTN console_rows, UINTN hot_key_count, LayoutKind kind,
                                       bool modal) {
  ScreenGeometry g;
  g.footer_height = hot_key_count / kHotKeysPerFooterRow + kFooterBaseHeight;
  if (rect != nullptr) {
    g.left = rect->LeftColumn;
    g.right = rect->RightColumn;
    g.top = rect->TopRow;
    g.bottom = rect->BottomRow;
  } else {
    g.right = console_columns;
    g.bottom = console_rows;
  }
  if (g.right > console_columns || g.bottom > console_rows || g.right <= g.left ||
      g.bottom <= g.top || g.right - g.left <= 2 ||
      g.bottom - g.top <= g.footer_height + kMinimumMenuHeight) {
    return Failure(EFI_INVALID_PARAMETER);
  }

  g.kind = kind;
  g.modal = modal;
  g.menu_top = g.top + (kind == LayoutKind::kFrontPage ? kBannerRows : kTitleRows);
  g.menu_bottom = g.bottom - 1 - g.footer_height;
  const INT64 width = static_cast<INT64>(g.Width());
  const INT64 third = width / 3;
  g.third = static_cast<UINTN>(third);
  g.prompt_width = AtLeastZero(width - 1 - 2 * third);
  g.value_width = static_cast<UINTN>(third + 1);
  g.help_width = AtLeastZero(third - 3);
  g.modal_indent = static_cast<UINTN>(width / 6);
  const UINTN indent = modal ? g.modal_indent : 0;
  g.prompt_column = g.left + indent + 3;
  g.value_column = g.left + g.prompt_width + 3 + indent;
  g.help_column = g.right - g.help_width;
  g.marker_column = g.left + g.prompt_width + g.value_width + 1;
  return g;
}
