// PCI configuration access through the 0xCF8/0xCFC port mechanism, for registers 0-255. Each
// access is one unit with interrupts held, and leaves the address port as it found it, so code
// interrupted between its own address and data accesses is not disturbed.
#pragma once

#include <cstdint>

namespace pei {

// The address word callers pass: bus << 20 | device << 15 | function << 12 | register.
constexpr uint32_t PciAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset) {
  return (bus << 20) | (device << 15) | (function << 12) | offset;
}

uint8_t CfgPortRead8(uint32_t address);
uint16_t CfgPortRead16(uint32_t address);
uint32_t CfgPortRead32(uint32_t address);
uint8_t CfgPortWrite8(uint32_t address, uint8_t value);
uint16_t CfgPortWrite16(uint32_t address, uint16_t value);
// Read, OR in `value`, write back; returns what was written.
uint8_t CfgPortOr8(uint32_t address, uint8_t value);
uint32_t CfgPortWrite32(uint32_t address, uint32_t value);
// Read, AND with `mask`, OR in `value`, write back; returns what was written.
uint32_t CfgPortAndOr32(uint32_t address, uint32_t mask, uint32_t value);

}  // namespace pei
