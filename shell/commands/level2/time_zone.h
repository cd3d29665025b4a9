// Time zones as the clock commands and ls use them: a stored zone is minutes to add to local
// time for UTC (UTC+01:00 is -60), 2047 is local time without a zone.
#pragma once

#include "shell/lib/output.h"
#include "uefi/system_table.h"

// Moves the time to the target zone, carrying into days, months and years; the zone field itself
// stays.
void ShiftTimeToZone(EFI_TIME& time, INT16 zone);

// A word of digits with `minimum` to `maximum` separators, and with `minus` one leading '-'.
bool IsNumberWithSeparators(WideView text, CHAR16 separator, size_t maximum, size_t minimum,
                            bool minus);
