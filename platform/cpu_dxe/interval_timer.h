// Channel 0 of the 8254 interval timer, whose output is line 0 of the interrupt controller:
// the periods it can give, its programming, and the time its interrupts stand for. The timer
// counts down at 1.193182 MHz from a count of 1 to 65536, so a period is rarely a whole number
// of 100 ns; the time reported is worked out from the counts, so it never drifts.
#pragma once

#include "uefi/base_types.h"

namespace cpu_dxe {

inline constexpr UINT64 kPitFrequency = 1193182;  // counts per second
inline constexpr UINT32 kPitLargestCount = 65536;
inline constexpr UINT64 kUnitsPerSecond = 10000000;  // of 100 ns, the unit of timer periods

// The count of the shortest period the timer can give that is at least `period` (in 100 ns),
// or its longest period for anything longer. `period` must not be 0.
constexpr UINT32 PitCountFor(UINT64 period) {
  if (period >= kUnitsPerSecond) return kPitLargestCount;
  const UINT64 count = (period * kPitFrequency + kUnitsPerSecond - 1) / kUnitsPerSecond;
  if (count < 1) return 1;
  return count > kPitLargestCount ? kPitLargestCount : static_cast<UINT32>(count);
}

// How long `count` counts last, in 100 ns, rounded to the nearest.
constexpr UINT64 PitPeriodOf(UINT32 count) {
  return (UINT64{count} * kUnitsPerSecond + kPitFrequency / 2) / kPitFrequency;
}

// Makes channel 0 interrupt every `count` counts, from now on.
void ProgramPit(UINT32 count);
// How many counts of the current period have passed, from the counter's present value.
UINT32 PitCountsPassed(UINT32 count);

// Turns counts into 100 ns units without losing the fractions between one call and the next.
class ElapsedTime {
 public:
  UINT64 Advance(UINT64 counts);

 private:
  UINT64 counts_ = 0;    // since the last whole second
  UINT64 reported_ = 0;  // units reported for them
};

}  // namespace cpu_dxe
