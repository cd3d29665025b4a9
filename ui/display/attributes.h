// The text attributes of every element the engine draws (foreground | background, as UEFI's
// attribute byte).
#pragma once

#include "uefi/base_types.h"

inline constexpr UINT8 kScreenClearAttribute = 0x00;
inline constexpr UINT8 kFrameAttribute = 0x1F;           // white on blue: title and footer boxes
inline constexpr UINT8 kMenuAttribute = 0x70;            // black on light grey
inline constexpr UINT8 kSubtitleAttribute = 0x71;        // blue on light grey
inline constexpr UINT8 kGreyedAttribute = 0x78;          // dark grey on light grey
inline constexpr UINT8 kHighlightAttribute = 0x07;       // light grey on black
inline constexpr UINT8 kHelpAttribute = 0x71;            // also the front page's banner
inline constexpr UINT8 kMoreAttribute = 0x7E;            // yellow on light grey
inline constexpr UINT8 kScrollMarkAttribute = 0x7C;      // light red on light grey
inline constexpr UINT8 kFooterAttribute = 0x07;          // key help; the front page's footer area
inline constexpr UINT8 kInputErrorAttribute = 0x0C;      // "!!": light red on black
inline constexpr UINT8 kChangedAttribute = 0x0E;         // "Configuration changed": yellow on black
inline constexpr UINT8 kDialogAttribute = 0x17;          // light grey on blue
inline constexpr UINT8 kPopupHighlightAttribute = 0x3F;  // white on cyan
inline constexpr UINT8 kInputFieldAttribute = 0x07;
inline constexpr UINT8 kLeaveAttribute = 0x07;  // what the console is left with

// Box drawing.
inline constexpr CHAR16 kBoxHorizontal = 0x2500;
inline constexpr CHAR16 kBoxVertical = 0x2502;
inline constexpr CHAR16 kBoxDownRight = 0x250C;
inline constexpr CHAR16 kBoxDownLeft = 0x2510;
inline constexpr CHAR16 kBoxUpRight = 0x2514;
inline constexpr CHAR16 kBoxUpLeft = 0x2518;
inline constexpr CHAR16 kArrowUp = 0x2191;
inline constexpr CHAR16 kArrowDown = 0x2193;
inline constexpr CHAR16 kArrowRight = 0x2192;
inline constexpr CHAR16 kArrowLeft = 0x2190;
inline constexpr CHAR16 kTriangleUp = 0x25B2;
inline constexpr CHAR16 kTriangleDown = 0x25BC;
inline constexpr CHAR16 kReferencePointer = 0x25BA;
