// A 16550 UART at 0x3F8 that is always ready to send and keeps what was sent, with the line
// settings the firmware programmed.
#pragma once

#include <cstdint>
#include <string>

#include "tests/host/sim/machine.h"

namespace sim {

class SerialPort final : public PortDevice {
 public:
  static constexpr uint16_t kBase = 0x3F8;
  static constexpr uint8_t kDivisorLatchAccess = 0x80;
  static constexpr uint8_t kTransmitterEmpty = 0x20 | 0x40;

  explicit SerialPort(Machine& machine) { machine.MapPorts(kBase, 8, *this); }

  std::string sent;
  uint8_t line_control = 0;
  uint16_t divisor = 0;

  uint32_t ReadPort(uint16_t port, int) override {
    if (port == kBase + 5) return kTransmitterEmpty;
    if (port == kBase + 3) return line_control;
    return 0;
  }
  void WritePort(uint16_t port, int, uint32_t value) override {
    const auto byte = static_cast<uint8_t>(value);
    const bool latch = (line_control & kDivisorLatchAccess) != 0;
    switch (port - kBase) {
      case 0:
        if (latch) {
          divisor = static_cast<uint16_t>((divisor & 0xFF00) | byte);
        } else {
          sent.push_back(static_cast<char>(byte));
        }
        break;
      case 1:
        if (latch) divisor = static_cast<uint16_t>((divisor & 0x00FF) | (byte << 8));
        break;
      case 3:
        line_control = byte;
        break;
      default:
        break;
    }
  }
};

}  // namespace sim
