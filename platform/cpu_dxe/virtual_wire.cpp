/*
 * Sets three local APIC registers so that 8259 interrupts and NMIs reach the processor through its
 * LINT pins. One helper hides whether the registers are reached by MSR or by memory address.
 */
#include "platform/cpu_dxe/virtual_wire.h"

#include "base/hardware.h"
#include "pei/lib/local_apic.h"

namespace cpu_dxe {
namespace {

// The registers as xAPIC offsets; x2APIC reaches register `offset` at MSR 0x800 + offset / 16.
constexpr uint32_t kSpuriousInterrupt = 0xF0;
constexpr uint32_t kLint0 = 0x350;
constexpr uint32_t kLint1 = 0x360;
constexpr uint32_t kX2ApicMsrBase = 0x800;

constexpr uint32_t kSoftwareEnable = 1u << 8;
constexpr uint32_t kDeliveryExtInt = 0x700;
constexpr uint32_t kDeliveryNmi = 0x400;

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kFeatureApic = 1u << 9;

void WriteRegister(pei::ApicMode mode, uint64_t base, uint32_t offset, uint32_t value) {
  if (mode == pei::ApicMode::kX2Apic) {
    // LINT0, at offset 0x350, becomes MSR 0x800 + 0x35 = 0x835.
    hw::WriteMsr(kX2ApicMsrBase + offset / 16, value);
  } else {
    hw::Write32(base + offset, value);
  }
}

}  // namespace

void EnableVirtualWire() {
  if ((hw::Cpuid(kCpuidFeatures).edx & kFeatureApic) == 0) return;
  const pei::ApicMode mode = pei::ReadApicMode();
  const uint64_t base = pei::ReadLocalApicBase();
  // The software enable goes first: while it is off, the APIC forces the mask bits of its local
  // vector table on, and the two LINT writes could not unmask their lines.
  WriteRegister(mode, base, kSpuriousInterrupt, kSoftwareEnable | kSpuriousVector);
  WriteRegister(mode, base, kLint0, kDeliveryExtInt);
  WriteRegister(mode, base, kLint1, kDeliveryNmi);
}

}  // namespace cpu_dxe
