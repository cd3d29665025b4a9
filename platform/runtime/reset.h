// ResetSystem's hardware: the chipset's reset control register at 0xCF9 for a cold or a warm
// reset, and the ACPI power-management control register for power-off (sleep state 5, whose
// type these chipsets number 0).
#pragma once

#include <cstdint>

#include "uefi/system_table.h"

namespace runtime {

// The power-management block of the chipset, found from its timer: the control register of
// PM1a lies 4 bytes above its base, the timer 8.
constexpr uint16_t Pm1aControlFromTimer(uint16_t timer_port) {
  return static_cast<uint16_t>(timer_port - 8 + 4);
}

// Asks the chipset for the reset or power-off; returns only when it did not happen. A
// platform-specific reset is a cold one. Without a control register (0), power-off cannot be
// asked for.
void RequestReset(EFI_RESET_TYPE type, uint16_t pm1a_control);

}  // namespace runtime
