// The RTC in BCD and binary, 12- and 24-hour modes, as a simulated CMOS behind ports 0x70/0x71.
#include "platform/clock/rtc_clock.h"

#include <gtest/gtest.h>

#include "tests/host/sim/cmos.h"
#include "tests/host/sim/machine.h"

namespace {

// Two bits of status register B make the four modes: 0x02 selects 24-hour counting and 0x04 binary
// instead of BCD. The name becomes the suffix of the test.
struct Mode {
  const char* name;
  uint8_t status_b;
};

class RtcClockTest : public ::testing::TestWithParam<Mode> {
 protected:
  RtcClockTest() {
    cmos_.bytes[0x0B] = GetParam().status_b;
    // Bit 7 of register D says that the clock has kept its power. Without it GetTime reports a
    // device error.
    cmos_.bytes[0x0D] = 0x80;
  }
  sim::ScopedMachine machine_;
  // The simulated chip attaches itself to the machine, so it has to be declared after it.
  sim::Cmos cmos_{*machine_};
  rtc::RtcClock rtc_;
};

TEST_P(RtcClockTest, WhatIsSetIsWhatIsReadInEveryMode) {
  rtc::Settings settings;
  // Hours 0 and 12 are the edges of the 12-hour mode, stored as 12 AM and 12 PM. 13 becomes 1 PM,
  // and 11 and 23 differ in the PM bit alone.
  for (UINT8 hour : {0, 11, 12, 13, 23}) {
    EFI_TIME time = {2026, 12, 31, hour, 59, 58, 0, 0, -60, EFI_TIME_ADJUST_DAYLIGHT, 0};
    ASSERT_EQ(rtc_.SetTime(&time, settings), EFI_SUCCESS) << int(hour);
    EFI_TIME read{};
    ASSERT_EQ(rtc_.GetTime(&read, nullptr, settings), EFI_SUCCESS);
    EXPECT_EQ(read.Year, 2026);
    EXPECT_EQ(read.Month, 12);
    EXPECT_EQ(read.Day, 31);
    EXPECT_EQ(read.Hour, hour);
    EXPECT_EQ(read.Minute, 59);
    EXPECT_EQ(read.Second, 58);
    // The time registers have no place for zone or daylight, so both calls are given the same
    // settings object.
    EXPECT_EQ(read.TimeZone, -60);
    EXPECT_EQ(read.Daylight, EFI_TIME_ADJUST_DAYLIGHT);
  }
  EXPECT_EQ(cmos_.bytes[0x0B] & 0x80, 0);  // updates run again
}

INSTANTIATE_TEST_SUITE_P(Modes, RtcClockTest,
                         ::testing::Values(Mode{"Bcd24", 0x02}, Mode{"Binary24", 0x06},
                                           Mode{"Bcd12", 0x00}, Mode{"Binary12", 0x04}),
                         [](const auto& info) { return info.param.name; });

TEST(RtcClock, InvalidTimesAreRefusedAndAClockWithoutPowerIsAnError) {
  sim::ScopedMachine machine;
  sim::Cmos cmos(*machine);
  cmos.bytes[0x0B] = 0x02;
  rtc::RtcClock rtc;
  rtc::Settings settings;
  // Each entry breaks one rule and is valid otherwise, so a refusal can be traced to one field.
  // The zone may reach 1440 minutes, hence 1441.
  const EFI_TIME bad[] = {
      {2025, 2, 29, 0, 0, 0, 0, 0, 0, 0, 0},    // not a leap year
      {2024, 13, 1, 0, 0, 0, 0, 0, 0, 0, 0},    // month
      {2024, 1, 1, 24, 0, 0, 0, 0, 0, 0, 0},    // hour
      {2024, 1, 1, 0, 0, 0, 0, 0, 1441, 0, 0},  // time zone
      {2024, 1, 1, 0, 0, 0, 0, 0, 0, 0x04, 0},  // daylight bits
      {1899, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},     // year
  };
  for (const EFI_TIME& time : bad) EXPECT_EQ(rtc.SetTime(&time, settings), EFI_INVALID_PARAMETER);
  EFI_TIME leap = {2024, 2, 29, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  // Setting works while register D is still zero; only reading insists on the power bit.
  EXPECT_EQ(rtc.SetTime(&leap, settings), EFI_SUCCESS);
  EFI_TIME read{};
  EXPECT_EQ(rtc.GetTime(&read, nullptr, settings), EFI_DEVICE_ERROR);  // register D: no power
  cmos.bytes[0x0D] = 0x80;
  EXPECT_EQ(rtc.GetTime(&read, nullptr, settings), EFI_SUCCESS);
  EXPECT_EQ(read.Day, 29);
  EXPECT_EQ(rtc.GetTime(nullptr, nullptr, settings), EFI_INVALID_PARAMETER);
}

}  // namespace
