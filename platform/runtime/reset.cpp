#include "platform/runtime/reset.h"

#include "base/hardware.h"

namespace runtime {
namespace {

constexpr uint16_t kResetControl = 0xCF9;
constexpr uint8_t kSystemReset = 0x02;  // a hard reset when the processor reset follows
constexpr uint8_t kResetProcessor = 0x04;
constexpr uint8_t kFullReset = 0x08;  // the power is cycled too

constexpr uint16_t kSleepTypeShift = 10;
constexpr uint16_t kSleepTypeSoftOff = 0;
constexpr uint16_t kSleepEnable = 1u << 13;

}  // namespace

void RequestReset(EFI_RESET_TYPE type, uint16_t pm1a_control) {
  if (type == EfiResetShutdown) {
    if (pm1a_control != 0) {
      hw::Out16(pm1a_control, (kSleepTypeSoftOff << kSleepTypeShift) | kSleepEnable);
    }
    return;
  }
  // The processor reset must go from 0 to 1 for the chipset to act on it.
  const uint8_t kind = type == EfiResetWarm ? kSystemReset : kSystemReset | kFullReset;
  hw::Out8(kResetControl, kind);
  hw::Out8(kResetControl, kind | kResetProcessor);
}

}  // namespace runtime
