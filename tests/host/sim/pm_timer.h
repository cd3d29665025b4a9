// The ACPI power-management timer: a free-running 24-bit counter at 3.579545 MHz, read as a
// 32-bit port at the power-management base + 8. Each read moves it on by a fixed step, so code
// that waits on it makes progress without real time.
#pragma once

#include <cstdint>

#include "tests/host/sim/machine.h"

namespace sim {

class PmTimer final : public PortDevice {
 public:
  static constexpr uint16_t kCounterOffset = 8;
  static constexpr uint32_t kCounterMask = 0x00FFFFFF;

  PmTimer(Machine& machine, uint16_t pm_base, uint32_t ticks_per_read = 1)
      : ticks_per_read_(ticks_per_read) {
    machine.MapPorts(pm_base, 0x40, *this);
    counter_port_ = static_cast<uint16_t>(pm_base + kCounterOffset);
  }

  uint32_t counter = 0;

  uint32_t ReadPort(uint16_t port, int width) override {
    if (port != counter_port_ || width != 4) return 0;
    const uint32_t value = counter & kCounterMask;
    counter += ticks_per_read_;
    return value;
  }
  void WritePort(uint16_t, int, uint32_t) override {}

 private:
  uint32_t ticks_per_read_;
  uint16_t counter_port_;
};

}  // namespace sim
