#include "platform/cpu_dxe/tsc_clock.h"

#include "base/hardware.h"
#include "pei/lib/pm_timer.h"

namespace cpu_dxe {
namespace {

// A timer that has not moved after this many reads is not there.
constexpr uint32_t kReadsBeforeGivingUp = 1u << 20;
constexpr uint32_t kSampleAttempts = 8;

uint32_t ReadPm(uint16_t port) { return hw::In32(port) & pei::kPmTimerMask; }

// Spins until the timer moves on from `from`; false when it never does.
bool NextEdge(uint16_t port, uint32_t from, uint32_t& now) {
  for (uint32_t reads = 0; reads < kReadsBeforeGivingUp; ++reads) {
    now = ReadPm(port);
    if (now != from) return true;
  }
  return false;
}

// A reading of both counters at one moment: the power-management timer read between two reads
// of the time-stamp counter, the narrowest pair of a few, so that a reading the machine paused
// in does not count.
struct Sample {
  uint64_t tsc;
  uint32_t pm;
};

Sample TakeSample(uint16_t port) {
  Sample best{0, 0};
  uint64_t narrowest = UINT64_MAX;
  for (uint32_t attempt = 0; attempt < kSampleAttempts; ++attempt) {
    const uint64_t before = hw::ReadTsc();
    const uint32_t pm = ReadPm(port);
    const uint64_t after = hw::ReadTsc();
    if (after - before < narrowest) {
      narrowest = after - before;
      best = {before + narrowest / 2, pm};
    }
  }
  return best;
}

}  // namespace

Result<uint64_t> MeasureTscFrequency(uint16_t port) {
  uint32_t moved = 0;
  if (!NextEdge(port, ReadPm(port), moved)) return Failure(EFI_DEVICE_ERROR);
  const Sample start = TakeSample(port);
  uint32_t now = start.pm;
  while (((now - start.pm) & pei::kPmTimerMask) < kMeasuredPmTicks) {
    if (!NextEdge(port, now, now)) return Failure(EFI_DEVICE_ERROR);
  }
  const Sample end = TakeSample(port);
  const uint32_t passed = (end.pm - start.pm) & pei::kPmTimerMask;
  const uint64_t frequency = (end.tsc - start.tsc) * pei::kPmTimerFrequency / passed;
  if (frequency == 0) return Failure(EFI_DEVICE_ERROR);
  return frequency;
}

void WaitMicroseconds(uint64_t microseconds, uint64_t frequency) {
  const uint64_t start = hw::ReadTsc();
  const uint64_t ticks = TicksIn(microseconds, frequency);
  while (hw::ReadTsc() - start < ticks) hw::CpuPause();
}

}  // namespace cpu_dxe
