// A framed box of text lines in the middle of the text console, and a wait for one key: the
// messages of the setup application and the form drivers that do not go through the display
// engine. The console's attribute, cursor place and cursor visibility are put back once the box
// is drawn.
#pragma once

#include <initializer_list>

#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"

// The screen width of a text, in bytes (two per column): U+FFF1 makes the characters after it
// two columns wide, U+FFF0 one (the start); the markers take none. With a column limit the count
// stops before the first character that would pass it, and `stop_index` (may be null) gets that
// character's index.
UINTN DisplayWidth(const CHAR16* text, UINTN column_limit, bool stop, UINTN* stop_index);

// Where the box takes its key from: the console input, waited on through boot services.
struct PopupConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in;
  EFI_BOOT_SERVICES* boot_services;
};

// Draws the lines in `attribute` (SetupFront: EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE), then waits
// for a key and returns it. Lines wider than the console end in "..."; lines beyond its height
// are left out.
Result<EFI_INPUT_KEY> ShowConsolePopup(const PopupConsole& console, UINTN attribute,
                                       std::initializer_list<WideView> lines);
// The same on the system table's console.
Result<EFI_INPUT_KEY> ShowConsolePopup(UINTN attribute, std::initializer_list<WideView> lines);
