#include "pei/lib/pci_config.h"

#include "base/hardware.h"
#include "pei/lib/processor_control.h"

namespace pei {
namespace {

constexpr uint16_t kAddressPort = 0xCF8;
constexpr uint16_t kDataPort = 0xCFC;
constexpr uint32_t kConfigEnable = 0x80000000u;
constexpr uint32_t kFunctionBits = 0x00FFFF00u;
constexpr uint32_t kDwordOffset = 0xFC;

// Selects the register's dword with interrupts held and the old address saved, runs `access`
// on the data port of the register's byte lane, and puts everything back.
template <typename Access>
auto WithRegister(uint32_t address, Access access) {
  HeldInterrupts held;
  const uint32_t saved = hw::In32(kAddressPort);
  hw::Out32(kAddressPort,
            ((address >> 4) & kFunctionBits) | (address & kDwordOffset) | kConfigEnable);
  const auto result = access(static_cast<uint16_t>(kDataPort + (address & 3)));
  hw::Out32(kAddressPort, saved);
  return result;
}

}  // namespace

uint8_t CfgPortRead8(uint32_t address) {
  return WithRegister(address, [](uint16_t port) { return hw::In8(port); });
}

uint16_t CfgPortRead16(uint32_t address) {
  return WithRegister(address, [](uint16_t port) { return hw::In16(port); });
}

uint32_t CfgPortRead32(uint32_t address) {
  return WithRegister(address, [](uint16_t port) { return hw::In32(port); });
}

uint8_t CfgPortOr8(uint32_t address, uint8_t value) {
  return WithRegister(address, [value](uint16_t port) {
    const auto result = static_cast<uint8_t>(hw::In8(port) | value);
    hw::Out8(port, result);
    return result;
  });
}

uint8_t CfgPortWrite8(uint32_t address, uint8_t value) {
  return WithRegister(address, [value](uint16_t port) {
    hw::Out8(port, value);
    return value;
  });
}

uint16_t CfgPortWrite16(uint32_t address, uint16_t value) {
  return WithRegister(address, [value](uint16_t port) {
    hw::Out16(port, value);
    return value;
  });
}

uint32_t CfgPortWrite32(uint32_t address, uint32_t value) {
  return WithRegister(address, [value](uint16_t port) {
    hw::Out32(port, value);
    return value;
  });
}

uint32_t CfgPortAndOr32(uint32_t address, uint32_t mask, uint32_t value) {
  return WithRegister(address, [mask, value](uint16_t port) {
    const uint32_t result = (hw::In32(port) & mask) | value;
    hw::Out32(port, result);
    return result;
  });
}

}  // namespace pei
