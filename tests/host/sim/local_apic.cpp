/*
 * Plays a processor's local APIC, logging interrupt commands instead of delivering them. The
 * memory-mapped registers and the MSRs both stay reachable whatever mode base_msr holds, and both
 * feed the same list of sent commands.
 */
#include "tests/host/sim/local_apic.h"

namespace sim {

LocalApic::LocalApic(Machine& machine, uint32_t apic_id, bool x2apic)
    : id(apic_id),
      base_msr(kDefaultBase | kBootProcessor | kGlobalEnable | (x2apic ? kX2ApicEnable : 0)) {
  machine.MapMmio(kDefaultBase, 0x1000, *this);
  machine.MapMsrs(kBaseMsr, 1, *this);
  machine.MapMsrs(0x800, 0x100, *this);
}

uint64_t LocalApic::ReadMmio(uint64_t offset, int) {
  switch (offset) {
    case kIdOffset:
      return id << 24;
    case kIcrHighOffset:
      return icr_high;
    case kIcrLowOffset:
      // Writing ICR-low reloads this countdown: with pending_reads at 2, two reads show the
      // pending bit and the third is clear.
      if (pending_left_ > 0) {
        --pending_left_;
        return icr_low_ | kDeliveryPending;
      }
      return icr_low_;
    default:
      return 0;
  }
}

void LocalApic::WriteMmio(uint64_t offset, int, uint64_t value) {
  if (offset == kIcrHighOffset) {
    icr_high = static_cast<uint32_t>(value);
  } else if (offset == kIcrLowOffset) {
    icr_low_ = static_cast<uint32_t>(value);
    // Writing the low half sends, so the destination must already be in ICR-high; 0x03000000 there
    // gives 3.
    sent.push_back({icr_high >> 24, icr_low_});
    pending_left_ = pending_reads;
  }
}

uint64_t LocalApic::ReadMsr(uint32_t index) {
  if (index == kBaseMsr) return base_msr;
  if (index == kX2ApicIdMsr) return id;
  return 0;
}

void LocalApic::WriteMsr(uint32_t index, uint64_t value) {
  if (index == kBaseMsr) {
    base_msr = value;
  } else if (index == kX2ApicIcrMsr) {
    // A single write carries the destination in its upper 32 bits, with no pending phase.
    sent.push_back({static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)});
  }
}

}  // namespace sim
