// Shifting times between zones.
#include "shell/commands/level2/time_zone.h"

namespace {

bool IsLeapYear(UINT32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

INT32 DaysInMonth(INT32 month, UINT32 year) {
  constexpr INT32 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The quotient rounded down and the remainder that goes with it, also for negative values.
INT32 FloorDivide(INT32 value, INT32 divisor, INT32& remainder) {
  INT32 quotient = value / divisor;
  remainder = value % divisor;
  if (remainder < 0) {
    remainder += divisor;
    --quotient;
  }
  return quotient;
}

}  // namespace

void ShiftTimeToZone(EFI_TIME& time, INT16 zone) {
  if (time.TimeZone == zone) return;
  INT32 minute = 0;
  const INT32 hours = FloorDivide(time.Minute + (time.TimeZone - zone), 60, minute);
  INT32 hour = 0;
  const INT32 days = FloorDivide(time.Hour + hours, 24, hour);
  time.Minute = static_cast<UINT8>(minute);
  time.Hour = static_cast<UINT8>(hour);
  INT32 day = time.Day + days;
  INT32 month = time.Month;
  INT32 year = time.Year;
  if (day > DaysInMonth(month, year)) {
    day -= DaysInMonth(month, year);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  } else if (day < 1) {
    if (--month < 1) {
      month = 12;
      --year;
    }
    day += DaysInMonth(month, year);
  }
  time.Day = static_cast<UINT8>(day);
  time.Month = static_cast<UINT8>(month);
  time.Year = static_cast<UINT16>(year);
}

bool IsNumberWithSeparators(WideView text, CHAR16 separator, size_t maximum, size_t minimum,
                            bool minus) {
  if (minus && !text.empty() && text[0] == u'-') text.remove_prefix(1);
  if (text.empty() || text[0] < u'0' || text[0] > u'9') return false;
  size_t separators = 0;
  for (CHAR16 character : text) {
    if (character == separator) {
      ++separators;
    } else if (character < u'0' || character > u'9') {
      return false;
    }
  }
  return separators <= maximum && separators >= minimum;
}
