#include "platform/cpu_dxe/tsc_clock.h"

#include "base/hardware.h"
#include "pei/lib/pm_timer.h"

namespace cpu_dxe {
namespace {

// A timer that has not moved after this many reads is not there.
constexpr uint32_t kReadsBeforeGivingUp = 1u << 20;

uint32_t ReadPm(uint16_t port) { return hw::In32(port) & pei::kPmTimerMask; }

// Spins until the timer moves on from `from`; false when it never does.
bool NextEdge(uint16_t port, uint32_t from, uint32_t& now) {
  for (uint32_t reads = 0; reads < kReadsBeforeGivingUp; ++reads) {
    now = ReadPm(port);
    if (now != from) return true;
  }
  return false;
}

}  // namespace

Result<uint64_t> MeasureTscFrequency(uint16_t port) {
  // Both ends are taken at an edge of the slower timer, so that neither end is off by a part of
  // its tick.
  uint32_t start = 0;
  if (!NextEdge(port, ReadPm(port), start)) return Failure(EFI_DEVICE_ERROR);
  const uint64_t tsc_start = hw::ReadTsc();
  uint32_t now = start;
  uint32_t passed = 0;
  while (passed < kMeasuredPmTicks) {
    if (!NextEdge(port, now, now)) return Failure(EFI_DEVICE_ERROR);
    passed = (now - start) & pei::kPmTimerMask;
  }
  const uint64_t ticks = hw::ReadTsc() - tsc_start;
  const uint64_t frequency = ticks * pei::kPmTimerFrequency / passed;
  if (frequency == 0) return Failure(EFI_DEVICE_ERROR);
  return frequency;
}

void WaitMicroseconds(uint64_t microseconds, uint64_t frequency) {
  const uint64_t start = hw::ReadTsc();
  const uint64_t ticks = TicksIn(microseconds, frequency);
  while (hw::ReadTsc() - start < ticks) hw::CpuPause();
}

}  // namespace cpu_dxe
