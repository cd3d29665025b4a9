// The shapes in which callers use the engine: into a wide buffer, onto a new string, and a
// number on its own.
#include "base/allocator.h"
#include "base/memory.h"
#include "base/print/format.h"

namespace {
constexpr UINT32 kWide = FormatFlags::WideFormat | FormatFlags::WideOutput;
}  // namespace

UINTN FormatWideV(CHAR16* buffer, UINTN buffer_size, const CHAR16* format,
                  PrintArguments arguments) {
  return FormatCore(buffer, buffer_size / sizeof(CHAR16), kWide, format, arguments);
}

CHAR16* FormatAppendV(const CHAR16* string, const CHAR16* format, PrintArguments arguments) {
  const UINTN count = FormatCore(nullptr, 0, FormatFlags::CountOnly | kWide, format, arguments);
  // The engine writes at most kMaxStringSize characters at a time: a longer text would be lost
  // while the call seemed to succeed.
  if (count >= kMaxStringSize) return nullptr;
  const UINTN kept_size = string != nullptr ? WideStrSize(string) : sizeof(CHAR16);
  const UINTN size = kept_size + count * sizeof(CHAR16);
  if (size < kept_size) return nullptr;
  auto* text = static_cast<CHAR16*>(CurrentAllocator().Allocate(size));
  if (text == nullptr) return nullptr;
  text[0] = 0;
  if (string != nullptr) CopyBuffer(text, string, kept_size);
  FormatWideV(text + kept_size / sizeof(CHAR16) - 1, (count + 1) * sizeof(CHAR16), format,
              arguments);
  return text;
}

EFI_STATUS FormatSignedDecimal(CHAR16* buffer, UINTN buffer_size, UINT32 flags, INT64 value,
                               UINTN width) {
  constexpr UINT32 kAccepted = FormatFlags::HexRadix | FormatFlags::ZeroFill;
  if (buffer == nullptr || (flags & ~kAccepted) != 0) return EFI_INVALID_PARAMETER;
  const bool hexadecimal = (flags & FormatFlags::HexRadix) != 0;
  const bool zero_filled = (flags & FormatFlags::ZeroFill) != 0;
  const CHAR16* format =
      hexadecimal ? (zero_filled ? u"%0*lX" : u"%lX") : (zero_filled ? u"%0*ld" : u"%ld");
  // The width is the first argument only where the format asks for it.
  const auto arguments = PackPrintArguments(width, value);
  const PrintArguments view = arguments.View().subspan(zero_filled ? 0 : 1);
  const UINTN count = FormatCore(nullptr, 0, FormatFlags::CountOnly | kWide, format, view);
  if ((count + 1) * sizeof(CHAR16) > buffer_size) return EFI_BUFFER_TOO_SMALL;
  FormatCore(buffer, count + 1, kWide, format, view);
  return EFI_SUCCESS;
}

EFI_STATUS FormatSignedDecimal(CHAR16* buffer, INT64 value) {
  return FormatSignedDecimal(buffer, kSignedDecimalBufferSize, 0, value, 0);
}
