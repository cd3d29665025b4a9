#include "platform/cpu_dxe/interval_timer.h"

#include "base/hardware.h"

namespace cpu_dxe {
namespace {

constexpr uint16_t kChannel0 = 0x40;
constexpr uint16_t kControl = 0x43;
// Channel 0, low byte then high byte, mode 2 (rate generator), binary.
constexpr uint8_t kChannel0RateGenerator = 0x34;
// Channel 0, latch the count for reading.
constexpr uint8_t kChannel0Latch = 0x00;

}  // namespace

void ProgramPit(UINT32 count) {
  // A count of 65536 is written as 0.
  const auto value = static_cast<uint16_t>(count);
  hw::Out8(kControl, kChannel0RateGenerator);
  hw::Out8(kChannel0, static_cast<uint8_t>(value));
  hw::Out8(kChannel0, static_cast<uint8_t>(value >> 8));
}

UINT32 PitCountsPassed(UINT32 count) {
  hw::Out8(kControl, kChannel0Latch);
  const uint8_t low = hw::In8(kChannel0);
  const uint8_t high = hw::In8(kChannel0);
  UINT32 left = (UINT32{high} << 8) | low;
  if (left == 0) left = kPitLargestCount;
  return left > count ? 0 : count - left;
}

UINT64 ElapsedTime::Advance(UINT64 counts) {
  counts_ += counts;
  const UINT64 total = counts_ * kUnitsPerSecond / kPitFrequency;
  const UINT64 elapsed = total - reported_;
  reported_ = total;
  // Whole seconds leave the sums, so that they stay small.
  while (counts_ >= kPitFrequency) {
    counts_ -= kPitFrequency;
    reported_ -= kUnitsPerSecond;
  }
  return elapsed;
}

}  // namespace cpu_dxe
