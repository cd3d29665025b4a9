// Formatted text on the console: the ConOut of the system table that the module's start-up
// hands over. Text longer than kConsoleTextLimit characters is cut.
#pragma once

#include "base/print/format.h"
#include "uefi/system_table.h"

inline constexpr UINTN kConsoleTextLimit = 8000;

// The table whose ConOut PrintToConsole writes to, read afresh on every call, so that a console
// swapped into the table (a redirection) takes the text. Until a table is given nothing prints.
void SetConsoleSystemTable(const EFI_SYSTEM_TABLE* system_table);

// Each returns the characters written: 0 when there is no console, memory for the text runs out,
// or OutputString fails.
UINTN PrintToConsoleV(const CHAR16* format, PrintArguments arguments);
UINTN PrintToConsoleV(const CHAR8* format, PrintArguments arguments);

template <Printable... Args>
UINTN PrintToConsole(const CHAR16* format, const Args&... args) {
  return PrintToConsoleV(format, PackPrintArguments(args...).View());
}

template <Printable... Args>
UINTN PrintToConsole(const CHAR8* format, const Args&... args) {
  return PrintToConsoleV(format, PackPrintArguments(args...).View());
}
