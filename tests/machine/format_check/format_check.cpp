// A security phase that only runs the print engine's table of cases and says how many gave
// exactly the expected text, in 8-bit and in UTF-16 output, so that a machine test compares the
// engine's texts on x64 and IA32 with the host's.
#include "base/debug/serial_log.h"
#include "base/print/format.h"
#include "tests/host/strings/format_cases.h"

namespace {

constexpr size_t kBufferCharacters = 256;

bool SameText(const CHAR8* expected, const CHAR8* got) {
  size_t i = 0;
  for (; expected[i] != 0; ++i) {
    if (expected[i] != got[i]) return false;
  }
  return got[i] == 0;
}

bool SameWideText(const CHAR8* expected, const CHAR16* got) {
  size_t i = 0;
  for (; expected[i] != 0; ++i) {
    if (static_cast<CHAR16>(static_cast<uint8_t>(expected[i])) != got[i]) return false;
  }
  return got[i] == 0;
}

void WriteNumber(size_t value) {
  char digits[24];
  int at = sizeof(digits) - 1;
  digits[at] = 0;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  serial_log::Write(&digits[at]);
}

}  // namespace

extern "C" [[noreturn]] void SecStart() {
  serial_log::Initialize();
  size_t matched = 0;
  size_t total = 0;
  for (const format_cases::FormatCase& c : format_cases::kFormatCases) {
    ++total;
    CHAR8 narrow[kBufferCharacters];
    FormatCore(narrow, sizeof(narrow), 0, c.Format, c.View());
    CHAR16 wide_format[kBufferCharacters];
    size_t length = 0;
    for (; c.Format[length] != 0 && length + 1 < kBufferCharacters; ++length) {
      wide_format[length] = static_cast<uint8_t>(c.Format[length]);
    }
    wide_format[length] = 0;
    CHAR16 wide[kBufferCharacters];
    FormatCore(wide, kBufferCharacters, FormatFlags::WideOutput | FormatFlags::WideFormat,
               wide_format, c.View());
    if (SameText(c.Expected, narrow) && SameWideText(c.Expected, wide)) {
      ++matched;
    } else {
      serial_log::Write("format case differs: ");
      serial_log::Write(c.Format);
      serial_log::Write(" gave ");
      serial_log::Write(narrow);
      serial_log::Write("\n");
    }
  }
  serial_log::Write("format cases: ");
  WriteNumber(matched);
  serial_log::Write(" of ");
  WriteNumber(total);
  serial_log::Write(" match\n");
  for (;;) asm volatile("cli; hlt");
}
