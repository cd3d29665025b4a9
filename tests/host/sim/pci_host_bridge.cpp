/*
 * Answers PCI configuration accesses from 256 stored bytes per function. A 32-bit write to the
 * address port latches function and register, and later data-port accesses use that latched value,
 * so the address must be written first. Functions that do not exist read as all ones and ignore
 * writes.
 */
#include "tests/host/sim/pci_host_bridge.h"

namespace sim {
namespace {

constexpr uint32_t kEnable = 0x80000000u;
constexpr uint32_t kFunctionBits = 0x00FFFF00u;
constexpr uint16_t kIntel = 0x8086;
constexpr uint16_t kPowerManagementId = 0x7113;
constexpr uint16_t kLpcId = 0x2918;
constexpr uint8_t kPmBaseRegister = 0x40;

}  // namespace

PciHostBridge::PciHostBridge(Machine& machine, uint16_t host_device_id) {
  machine.MapPorts(kAddressPort, 8, *this);
  AddFunction(0, kIntel, host_device_id);
}

PciHostBridge::PciHostBridge(Machine& machine, Chipset chipset)
    : PciHostBridge(machine,
                    chipset == Chipset::kConventional ? kConventionalBridgeId : kExpressBridgeId) {
  const uint32_t pm = chipset == Chipset::kConventional ? kPowerManagement : kLpc;
  AddFunction(pm, kIntel, chipset == Chipset::kConventional ? kPowerManagementId : kLpcId);
  // Write applies the forced bits only as it stores, so the initial byte needs the bit too, for
  // reads that come before any write. Writing 0xB000 then reads back as 0xB001.
  Function(pm).forced_ones[kPmBaseRegister] = 0x01;
  Function(pm).config[kPmBaseRegister] = 0x01;
}

void PciHostBridge::AddFunction(uint32_t function, uint16_t vendor, uint16_t device) {
  // Indexing creates the function if it is absent. The ids are stored low byte first, so 0x8086
  // becomes 0x86, 0x80.
  auto& config = functions_[function].config;
  config[0] = static_cast<uint8_t>(vendor);
  config[1] = static_cast<uint8_t>(vendor >> 8);
  config[2] = static_cast<uint8_t>(device);
  config[3] = static_cast<uint8_t>(device >> 8);
}

uint32_t PciHostBridge::Read(uint32_t function, uint8_t offset, int width) {
  auto found = functions_.find(function);
  if (found == functions_.end()) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  uint32_t value = 0;
  // Stops at the end of the function's space: width 4 at offset 0xFE reads two bytes and leaves
  // the upper half zero.
  for (int i = 0; i < width && offset + i < 256; ++i) {
    value |= uint32_t{found->second.config[offset + i]} << (8 * i);
  }
  return value;
}

void PciHostBridge::Write(uint32_t function, uint8_t offset, int width, uint32_t value) {
  auto found = functions_.find(function);
  if (found == functions_.end()) return;
  for (int i = 0; i < width && offset + i < 256; ++i) {
    found->second.config[offset + i] =
        static_cast<uint8_t>(value >> (8 * i)) | found->second.forced_ones[offset + i];
  }
}

uint32_t PciHostBridge::ReadPort(uint16_t port, int width) {
  if (port == kAddressPort && width == 4) return address_;
  if (port < kDataPort || (address_ & kEnable) == 0) return 0xFFFFFFFFu;
  // The port supplies the low two offset bits: with 0x80000B80 latched, port 0xCFE reaches offset
  // 0x82.
  const auto offset = static_cast<uint8_t>((address_ & 0xFC) + (port - kDataPort));
  return Read(address_ & kFunctionBits, offset, width);
}

void PciHostBridge::WritePort(uint16_t port, int width, uint32_t value) {
  if (port == kAddressPort && width == 4) {
    address_ = value;
    return;
  }
  if (port < kDataPort || (address_ & kEnable) == 0) return;
  const auto offset = static_cast<uint8_t>((address_ & 0xFC) + (port - kDataPort));
  Write(address_ & kFunctionBits, offset, width, value);
}

}  // namespace sim
