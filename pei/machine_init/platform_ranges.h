// Registers of the two host bridges that more than one part of the module reads.
#pragma once

#include "pei/lib/pci_config.h"

namespace machine_init {

inline constexpr uint32_t kHostBridgeDeviceIdRegister = pei::PciAddress(0, 0, 0, 0x02);

// The PCI Express host bridge: its configuration-space base register, TSEG size and the SMRAM at
// the default SMBASE.
inline constexpr uint32_t kPciExpressBarLow = pei::PciAddress(0, 0, 0, 0x60);
inline constexpr uint32_t kPciExpressBarHigh = pei::PciAddress(0, 0, 0, 0x64);
inline constexpr uint32_t kExtendedTsegSize = pei::PciAddress(0, 0, 0, 0x50);
inline constexpr uint32_t kDefaultSmbaseControl = pei::PciAddress(0, 0, 0, 0x9C);

}  // namespace machine_init
