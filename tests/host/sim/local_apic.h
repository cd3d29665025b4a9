// The local APIC of the processor that runs the code: its base MSR, the memory-mapped registers
// of xAPIC mode and the MSRs of x2APIC mode. Interrupt commands are kept as sent.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/host/sim/machine.h"

namespace sim {

class LocalApic final : public MmioDevice, public MsrDevice {
 public:
  static constexpr uint64_t kDefaultBase = 0xFEE00000;
  static constexpr uint32_t kBaseMsr = 0x1B;
  static constexpr uint64_t kBootProcessor = 1u << 8;
  static constexpr uint64_t kX2ApicEnable = 1u << 10;
  static constexpr uint64_t kGlobalEnable = 1u << 11;
  static constexpr uint32_t kIdOffset = 0x20;
  static constexpr uint32_t kIcrLowOffset = 0x300;
  static constexpr uint32_t kIcrHighOffset = 0x310;
  static constexpr uint32_t kDeliveryPending = 1u << 12;
  static constexpr uint32_t kX2ApicIdMsr = 0x802;
  static constexpr uint32_t kX2ApicIcrMsr = 0x830;

  struct Ipi {
    uint32_t destination;
    uint32_t command;
  };

  LocalApic(Machine& machine, uint32_t id, bool x2apic = false);

  uint32_t id;
  uint64_t base_msr;
  // How many reads of ICR-low show a command as still pending after it was written.
  int pending_reads = 2;
  std::vector<Ipi> sent;
  // ICR-high as the firmware left it.
  uint32_t icr_high = 0;

  uint64_t ReadMmio(uint64_t offset, int width) override;
  void WriteMmio(uint64_t offset, int width, uint64_t value) override;
  uint64_t ReadMsr(uint32_t index) override;
  void WriteMsr(uint32_t index, uint64_t value) override;

 private:
  uint32_t icr_low_ = 0;
  int pending_left_ = 0;
};

}  // namespace sim
