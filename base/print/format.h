// The print format engine: one routine, FormatCore, produces every formatted text of the system,
// from an 8-bit or a UTF-16 format into an 8-bit or a UTF-16 buffer, bounded by the buffer's size,
// or only counting. The front ends give it the usual shapes. Arguments are typed (see
// print_argument.h), so each front end is a template that packs them and calls one engine.
//
// Directives: % [flags] [width] [.precision] [l] type
//   flags      '-' left-align, '+' sign, ' ' blank before a non-negative number, ',' groups of
//              three digits, '0' (leading the width) pad with zeros
//   width      digits or '*' (the next argument); so is the precision
//   'l', 'L'   the number is 64-bit; without it a number is read as its low 32 bits
//   types      d u x X p (numbers; hexadecimal is upper case, X also pads with zeros to the width),
//              s S a (strings), c (UTF-16 character), g (GUID), t (EFI_TIME), r (status text);
//              any other character, '%' included, prints as itself
// A line feed in the format becomes CR LF. Output that does not fit is cut, and always terminated.
//
// A width or precision above kMaxStringSize counts as kMaxStringSize: no buffer holds more.
#pragma once

#include "base/print/print_argument.h"
#include "base/string/bounded.h"
#include "uefi/base_types.h"

// What the caller passes is only WideOutput, WideFormat and CountOnly; the other bits are the
// engine's own, set per directive.
struct FormatFlags {
  enum : UINT32 {
    LeftAlign = 0x0001,
    PlusSign = 0x0002,
    BlankSign = 0x0004,
    GroupThousands = 0x0008,
    Long64 = 0x0010,
    ZeroFill = 0x0020,
    WideOutput = 0x0040,
    HexRadix = 0x0080,
    WideFormat = 0x0100,
    WidthGiven = 0x0200,
    PrecisionGiven = 0x0800,
    CountOnly = 0x2000,
    UnsignedValue = 0x4000,
  };
};

// Formats into `buffer`, which holds `buffer_size` characters of the output width, terminator
// included, and returns the characters written before the terminator. With CountOnly nothing is
// written and the result is the length of the whole text. An invalid call (a null buffer or format,
// a size or format above kMaxStringSize, a size of 0 without CountOnly) gives 0 and writes nothing.
UINTN FormatCore(void* buffer, UINTN buffer_size, UINT32 flags, const void* format,
                 PrintArguments arguments);

// A UTF-16 format into a UTF-16 buffer of `buffer_size` bytes (an odd byte is ignored).
UINTN FormatWideV(CHAR16* buffer, UINTN buffer_size, const CHAR16* format,
                  PrintArguments arguments);

template <Printable... Args>
UINTN FormatWide(CHAR16* buffer, UINTN buffer_size, const CHAR16* format, const Args&... args) {
  return FormatWideV(buffer, buffer_size, format, PackPrintArguments(args...).View());
}

// An 8-bit format into an 8-bit buffer of `buffer_size` bytes.
template <Printable... Args>
UINTN FormatAscii(CHAR8* buffer, UINTN buffer_size, const CHAR8* format, const Args&... args) {
  return FormatCore(buffer, buffer_size, 0, format, PackPrintArguments(args...).View());
}

// A new string from the allocator: `string` (which may be null, and is neither changed nor freed)
// followed by the formatted text. Null when memory runs out or the text is longer than any buffer
// the engine writes; the old string stays valid either way.
CHAR16* FormatAppendV(const CHAR16* string, const CHAR16* format, PrintArguments arguments);

template <Printable... Args>
CHAR16* FormatAppend(const CHAR16* string, const CHAR16* format, const Args&... args) {
  return FormatAppendV(string, format, PackPrintArguments(args...).View());
}

// `value` as UTF-16 text into a buffer of `buffer_size` bytes: decimal with a leading '-' when it
// is negative, or with FormatFlags::HexRadix its 64-bit pattern in upper-case hexadecimal. With
// FormatFlags::ZeroFill the text is padded with zeros to `width` characters; without it `width` is
// not used. EFI_BUFFER_TOO_SMALL when the text and its terminator do not fit, and
// EFI_INVALID_PARAMETER for a null buffer or any other flag.
EFI_STATUS FormatSignedDecimal(CHAR16* buffer, UINTN buffer_size, UINT32 flags, INT64 value,
                               UINTN width);

// Room for any 64-bit value in decimal with its sign and terminator.
inline constexpr UINTN kSignedDecimalBufferSize = 21 * sizeof(CHAR16);

// Decimal into a buffer of kSignedDecimalBufferSize bytes.
EFI_STATUS FormatSignedDecimal(CHAR16* buffer, INT64 value);
