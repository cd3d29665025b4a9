// The time-stamp counter as the firmware's clock: its rate, measured once against the ACPI
// power-management timer, whose rate is fixed, and waits on it.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace cpu_dxe {

inline constexpr uint64_t kFemtosecondsPerSecond = 1000000000000000;

// How long the measurement takes: a little over a millisecond of the power-management timer.
inline constexpr uint32_t kMeasuredPmTicks = 4096;

// Counts per second. EFI_DEVICE_ERROR when the power-management timer does not run.
Result<uint64_t> MeasureTscFrequency(uint16_t pm_timer_port);

// The length of one count, rounded to the nearest femtosecond.
constexpr uint64_t FemtosecondsPerTick(uint64_t frequency) {
  return (kFemtosecondsPerSecond + frequency / 2) / frequency;
}

// Counts that pass in `microseconds`, rounded up.
constexpr uint64_t TicksIn(uint64_t microseconds, uint64_t frequency) {
  constexpr uint64_t kPerSecond = 1000000;
  return microseconds / kPerSecond * frequency +
         (microseconds % kPerSecond * frequency + kPerSecond - 1) / kPerSecond;
}

// Waits at least `microseconds`, by the counter.
void WaitMicroseconds(uint64_t microseconds, uint64_t frequency);

}  // namespace cpu_dxe
