#include "platform/pci/config_access.h"

#include "base/hardware.h"
#include "pei/lib/pci_config.h"

namespace pci {

uint32_t PortConfigSpace::Read32(Address address, uint16_t offset) {
  if (offset >= kPortConfigSize) return 0xFFFFFFFF;
  return pei::CfgPortRead32(
      pei::PciAddress(address.bus, address.device, address.function, offset & ~3));
}

void PortConfigSpace::Write32(Address address, uint16_t offset, uint32_t value) {
  if (offset >= kPortConfigSize) return;
  pei::CfgPortWrite32(pei::PciAddress(address.bus, address.device, address.function, offset & ~3),
                      value);
}

uint64_t EcamConfigSpace::AddressOf(Address address, uint16_t offset) const {
  return base_ + (uint64_t{address.bus} << 20) + (uint64_t{address.device} << 15) +
         (uint64_t{address.function} << 12) + (offset & 0xFFC);
}

uint32_t EcamConfigSpace::Read32(Address address, uint16_t offset) {
  if (offset >= kEcamConfigSize) return 0xFFFFFFFF;
  return hw::Read32(AddressOf(address, offset));
}

void EcamConfigSpace::Write32(Address address, uint16_t offset, uint32_t value) {
  if (offset >= kEcamConfigSize) return;
  hw::Write32(AddressOf(address, offset), value);
}

}  // namespace pci
