// The boot processor's local APIC in virtual-wire mode, as PC firmware leaves it: software
// enabled, the 8259's interrupts passed through on LINT0 and NMI on LINT1.
#pragma once

#include <cstdint>

namespace cpu_dxe {

inline constexpr uint8_t kSpuriousVector = 0xFF;

void EnableVirtualWire();

}  // namespace cpu_dxe
