// Where GetTime and SetTime keep the time zone and daylight flags, which the RTC cannot hold.
// They belong in a non-volatile variable; until the variable store exists they are kept here
// and last until the next reset. This class is where that store plugs in.
#pragma once

#include "platform/clock/rtc_clock.h"

namespace runtime {

class TimeZoneStore {
 public:
  rtc::Settings Load() const { return settings_; }
  void Save(const rtc::Settings& settings) { settings_ = settings; }

 private:
  rtc::Settings settings_;
};

}  // namespace runtime
