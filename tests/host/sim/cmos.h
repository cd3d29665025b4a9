// The RTC's CMOS memory behind the index port 0x70 and the data port 0x71.
#pragma once

#include <array>
#include <cstdint>

#include "tests/host/sim/machine.h"

namespace sim {

class Cmos final : public PortDevice {
 public:
  explicit Cmos(Machine& machine) { machine.MapPorts(kIndexPort, 2, *this); }

  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;

  std::array<uint8_t, 128> bytes = {};

  uint32_t ReadPort(uint16_t port, int) override {
    return port == kDataPort ? bytes[index_] : 0xFF;
  }
  void WritePort(uint16_t port, int, uint32_t value) override {
    // Bit 7 of the index port masks NMIs; the low seven bits select the byte.
    if (port == kIndexPort) {
      index_ = value & 0x7F;
    } else {
      bytes[index_] = static_cast<uint8_t>(value);
    }
  }

 private:
  uint8_t index_ = 0;
};

}  // namespace sim
