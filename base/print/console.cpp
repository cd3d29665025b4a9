// Formatted text onto the console output of the system table.
#include "base/print/console.h"

#include "base/buffer.h"

namespace {

constinit const EFI_SYSTEM_TABLE* g_system_table = nullptr;

// The text goes to the pool rather than the stack: 16 KB is a large part of a firmware stack.
UINTN PrintFormatted(UINT32 format_flags, const void* format, PrintArguments arguments) {
  constexpr UINTN kCharacters = kConsoleTextLimit + 1;
  auto text = Buffer::Allocate(kCharacters * sizeof(CHAR16));
  if (!text.has_value()) return 0;
  auto* characters = reinterpret_cast<CHAR16*>(text->data());
  const UINTN count = FormatCore(characters, kCharacters, format_flags | FormatFlags::WideOutput,
                                 format, arguments);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console =
      g_system_table != nullptr ? g_system_table->ConOut : nullptr;
  if (console == nullptr || count == 0) return 0;
  if (EFI_ERROR(console->OutputString(console, characters))) return 0;
  return count;
}

}  // namespace

void SetConsoleSystemTable(const EFI_SYSTEM_TABLE* system_table) { g_system_table = system_table; }

UINTN PrintToConsoleV(const CHAR16* format, PrintArguments arguments) {
  return PrintFormatted(FormatFlags::WideFormat, format, arguments);
}

UINTN PrintToConsoleV(const CHAR8* format, PrintArguments arguments) {
  return PrintFormatted(0, format, arguments);
}
