// PCI configuration space of the two chipsets behind the 0xCF8/0xCFC port mechanism: the
// conventional host bridge with its power-management function, and the PCI Express host bridge
// with its LPC bridge. Only the registers the firmware programs are modelled; the rest of each
// function's 256 bytes is plain storage.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "tests/host/sim/machine.h"

namespace sim {

struct PciFunction {
  std::array<uint8_t, 256> config = {};
  // Bits that always read as 1 (the I/O-space indicator of an I/O base register).
  std::array<uint8_t, 256> forced_ones = {};
};

class PciHostBridge final : public PortDevice {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;
  static constexpr uint16_t kConventionalBridgeId = 0x1237;
  static constexpr uint16_t kExpressBridgeId = 0x29C0;

  // The conventional chipset: host bridge 0:0.0 and power management at 0:1.3.
  static constexpr uint32_t kPowerManagement = (0 << 16) | (1 << 11) | (3 << 8);
  // The PCI Express chipset: host bridge 0:0.0 and the LPC bridge at 0:31.0.
  static constexpr uint32_t kLpc = (0 << 16) | (31 << 11) | (0 << 8);

  enum class Chipset { kConventional, kExpress };
  PciHostBridge(Machine& machine, Chipset chipset);
  // A bridge with an arbitrary device id at 0:0.0 and nothing else.
  PciHostBridge(Machine& machine, uint16_t host_device_id);

  // `function` is bus << 16 | device << 11 | function << 8, as in the address register.
  PciFunction& Function(uint32_t function) { return functions_[function]; }
  uint32_t Read(uint32_t function, uint8_t offset, int width);
  void Write(uint32_t function, uint8_t offset, int width, uint32_t value);
  uint32_t AddressRegister() const { return address_; }

  uint32_t ReadPort(uint16_t port, int width) override;
  void WritePort(uint16_t port, int width, uint32_t value) override;

 private:
  void AddFunction(uint32_t function, uint16_t vendor, uint16_t device);

  std::map<uint32_t, PciFunction> functions_;
  uint32_t address_ = 0;
};

}  // namespace sim
