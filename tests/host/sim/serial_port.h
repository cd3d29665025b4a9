// A 16550 UART at 0x3F8 that is always ready to send and keeps what was sent, with the line
// settings the firmware programmed, bytes waiting to be received, and the modem-control loopback
// that sends what is written straight back in.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "tests/host/sim/machine.h"

namespace sim {

class SerialPort final : public PortDevice {
 public:
  static constexpr uint16_t kBase = 0x3F8;
  static constexpr uint8_t kDivisorLatchAccess = 0x80;
  static constexpr uint8_t kTransmitterEmpty = 0x20 | 0x40;

  explicit SerialPort(Machine& machine) { machine.MapPorts(kBase, 8, *this); }

  static constexpr uint8_t kDataReady = 0x01;
  static constexpr uint8_t kLoopback = 0x10;

  std::string sent;
  std::deque<uint8_t> received;
  uint8_t line_control = 0;
  uint8_t modem_control = 0;
  uint16_t divisor = 0;

  uint32_t ReadPort(uint16_t port, int) override {
    const bool latch = (line_control & kDivisorLatchAccess) != 0;
    switch (port - kBase) {
      case 0:
        if (latch || received.empty()) return 0;
        {
          const uint8_t byte = received.front();
          received.pop_front();
          return byte;
        }
      case 3:
        return line_control;
      case 4:
        return modem_control;
      case 5:
        return kTransmitterEmpty | (received.empty() ? 0 : kDataReady);
      case 6:
        // Looped back, the modem outputs read as the inputs: CTS, DSR and DCD follow.
        return (modem_control & kLoopback) != 0 ? 0xB0 : 0x30;
      default:
        return 0;
    }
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
          if ((modem_control & kLoopback) != 0) received.push_back(byte);
        }
        break;
      case 1:
        if (latch) divisor = static_cast<uint16_t>((divisor & 0x00FF) | (byte << 8));
        break;
      case 3:
        line_control = byte;
        break;
      case 4:
        modem_control = byte;
        break;
      default:
        break;
    }
  }
};

}  // namespace sim
