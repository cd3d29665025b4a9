// The real-time clock in the RTC's CMOS registers, behind GetTime and SetTime. The RTC keeps
// only the local date and time; the time zone and daylight flags live in a variable, kept by the
// caller through the Settings it passes in.
#pragma once

#include "uefi/system_table.h"

namespace rtc {

// The part of EFI_TIME the RTC cannot hold.
struct Settings {
  INT16 time_zone = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 daylight = 0;
};

// Whether every field of the time is in range, as SetTime requires.
bool IsValidTime(const EFI_TIME& time);

class RtcClock {
 public:
  // Reads the clock; EFI_DEVICE_ERROR when it does not settle or holds no valid time.
  EFI_STATUS GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities, const Settings& settings);
  // Sets it; the time zone and daylight go to `settings`, for the caller to keep.
  EFI_STATUS SetTime(const EFI_TIME* time, Settings& settings);
};

}  // namespace rtc
