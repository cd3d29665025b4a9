// The ACPI power-management timer: its I/O base is programmed into the chipset's power-management
// function so that the timer can be read before ACPI is set up.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace pei {

inline constexpr uint32_t kPmTimerFrequency = 3579545;  // Hz
inline constexpr uint32_t kPmTimerMask = 0x00FFFFFF;    // a 24-bit counter

// Sets the power-management I/O base (when the chipset does not decode one yet) and returns the
// port of the timer counter. EFI_UNSUPPORTED, with nothing changed, for an unknown host bridge.
Result<uint16_t> SetUpPmTimerBase();

// The port of the timer counter as the chipset that goes with `host_bridge_id` decodes it now,
// read and left as it is: through the PCI Express configuration window for the PCI Express host
// bridge, through the configuration ports for the conventional one. EFI_UNSUPPORTED for any
// other host bridge.
Result<uint16_t> PmTimerPortOf(uint16_t host_bridge_id);

}  // namespace pei
