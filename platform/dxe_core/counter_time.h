// Time from a free-running counter whose tick lasts a whole number of femtoseconds, as the CPU
// architectural protocol reports its time-stamp counter.
#pragma once

#include "uefi/base_types.h"

namespace dxe {

inline constexpr UINT64 kFemtosecondsPerNanosecond = 1000000;

// The product is split at a million ticks, so that it cannot overflow for any count or tick
// length a machine gives (up to a tick of a millisecond).
constexpr UINT64 CounterNanoseconds(UINT64 ticks, UINT64 femtoseconds_per_tick) {
  return ticks / kFemtosecondsPerNanosecond * femtoseconds_per_tick +
         ticks % kFemtosecondsPerNanosecond * femtoseconds_per_tick / kFemtosecondsPerNanosecond;
}

}  // namespace dxe
