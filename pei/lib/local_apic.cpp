#include "pei/lib/local_apic.h"

#include "base/hardware.h"
#include "pei/lib/processor_control.h"

namespace pei {
namespace {

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kFamilyShift = 8;
constexpr uint32_t kFamilyMask = 0xF;
constexpr uint32_t kCpuidTopology = 0xB;
constexpr uint64_t kApicBaseAddressMask = ~uint64_t{0xFFF};

constexpr uint32_t kIdRegister = 0x20;
constexpr uint32_t kIdShift = 24;
constexpr uint32_t kIcrLow = 0x300;
constexpr uint32_t kIcrHigh = 0x310;
constexpr uint32_t kDeliveryPending = 1u << 12;
constexpr uint32_t kIcrDestinationShift = 24;
constexpr uint32_t kX2ApicIdMsr = 0x802;
constexpr uint32_t kX2ApicIcrMsr = 0x830;
constexpr uint32_t kLargestXApicId = 255;

void WaitForDelivery(uint64_t base) {
  while ((hw::Read32(base + kIcrLow) & kDeliveryPending) != 0) hw::CpuPause();
}

}  // namespace

bool HasApicBaseMsr() {
  const uint32_t family = (hw::Cpuid(kCpuidFeatures).eax >> kFamilyShift) & kFamilyMask;
  return family != 4 && family != 5;
}

uint64_t ReadLocalApicBase() {
  if (!HasApicBaseMsr()) return kDefaultLocalApicBase;
  return hw::ReadMsr(kApicBaseMsr) & kApicBaseAddressMask;
}

ApicMode ReadApicMode() {
  if (HasApicBaseMsr() && (hw::ReadMsr(kApicBaseMsr) & kApicBaseX2ApicEnable) != 0) {
    return ApicMode::kX2Apic;
  }
  return ApicMode::kXApic;
}

uint32_t ReadApicId() {
  if (ReadApicMode() == ApicMode::kX2Apic) return static_cast<uint32_t>(hw::ReadMsr(kX2ApicIdMsr));
  const uint32_t id = hw::Read32(ReadLocalApicBase() + kIdRegister) >> kIdShift;
  // In xAPIC mode the register holds only eight bits; a larger id is known to CPUID alone.
  if (hw::Cpuid(0).eax >= kCpuidTopology) {
    const auto topology = hw::Cpuid(kCpuidTopology, 0);
    if ((topology.ebx & 0xFFFF) != 0 && topology.edx > kLargestXApicId) return topology.edx;
  }
  return id;
}

void DeliverIpi(uint32_t apic_id, uint32_t command) {
  if (ReadApicMode() == ApicMode::kX2Apic) {
    hw::WriteMsr(kX2ApicIcrMsr, (uint64_t{apic_id} << 32) | command);
    return;
  }
  HeldInterrupts held;
  const uint64_t base = ReadLocalApicBase();
  WaitForDelivery(base);
  const uint32_t saved_high = hw::Read32(base + kIcrHigh);
  hw::Write32(base + kIcrHigh, apic_id << kIcrDestinationShift);
  hw::Write32(base + kIcrLow, command);
  WaitForDelivery(base);
  hw::Write32(base + kIcrHigh, saved_high);
}

}  // namespace pei
