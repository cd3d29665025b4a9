#include "pei/lib/pm_timer.h"

#include "base/hardware.h"
#include "pei/lib/pci_config.h"

namespace pei {
namespace {

constexpr uint32_t kHostBridgeDeviceId = PciAddress(0, 0, 0, 2);
constexpr uint32_t kPmTimerOffset = 8;
constexpr uint32_t kIoSpaceIndicator = 1;
constexpr uint64_t kPcieConfigBase = 0xB0000000;  // the PCI Express host bridge's window
constexpr uint16_t kPcieHostBridge = 0x29C0;

struct PmChipset {
  uint16_t host_bridge_id;
  uint32_t base_register;
  uint32_t enable_register;
  uint8_t enable_bit;
  uint32_t base;
  uint32_t base_mask;
};

constexpr PmChipset kChipsets[] = {
    // The conventional host bridge; power management is function 0:1.3.
    {0x1237, PciAddress(0, 1, 3, 0x40), PciAddress(0, 1, 3, 0x80), 0x01, 0xB000, 0xFFFF003F},
    // The PCI Express host bridge; power management is in the LPC bridge 0:31.0.
    {0x29C0, PciAddress(0, 31, 0, 0x40), PciAddress(0, 31, 0, 0x44), 0x80, 0x600, 0xFFFF007F},
};

}  // namespace

Result<uint16_t> SetUpPmTimerBase() {
  const uint16_t host_bridge = CfgPortRead16(kHostBridgeDeviceId);
  for (const auto& chipset : kChipsets) {
    if (chipset.host_bridge_id != host_bridge) continue;
    if ((CfgPortRead8(chipset.enable_register) & chipset.enable_bit) == 0) {
      CfgPortAndOr32(chipset.base_register, chipset.base_mask, chipset.base);
      CfgPortOr8(chipset.enable_register, chipset.enable_bit);
    }
    const uint32_t base = CfgPortRead32(chipset.base_register) & ~kIoSpaceIndicator;
    return static_cast<uint16_t>(base + kPmTimerOffset);
  }
  return Failure(EFI_UNSUPPORTED);
}

Result<uint16_t> PmTimerPortOf(uint16_t host_bridge_id) {
  for (const auto& chipset : kChipsets) {
    if (chipset.host_bridge_id != host_bridge_id) continue;
    const uint32_t value = host_bridge_id == kPcieHostBridge
                               ? hw::Read32(kPcieConfigBase + chipset.base_register)
                               : CfgPortRead32(chipset.base_register);
    return static_cast<uint16_t>((value & ~kIoSpaceIndicator) + kPmTimerOffset);
  }
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace pei
