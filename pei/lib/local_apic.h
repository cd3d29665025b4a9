// The local APIC of the running processor, in xAPIC (memory-mapped) or x2APIC (MSR) mode.
#pragma once

#include <cstdint>

namespace pei {

inline constexpr uint32_t kApicBaseMsr = 0x1B;
inline constexpr uint64_t kApicBaseBootProcessor = 1u << 8;
inline constexpr uint64_t kApicBaseX2ApicEnable = 1u << 10;
inline constexpr uint64_t kApicBaseGlobalEnable = 1u << 11;
inline constexpr uint64_t kDefaultLocalApicBase = 0xFEE00000;

enum class ApicMode : uint8_t { kXApic = 1, kX2Apic = 2 };

// Processors of family 4 and 5 have no APIC base MSR.
bool HasApicBaseMsr();
uint64_t ReadLocalApicBase();
ApicMode ReadApicMode();
uint32_t ReadApicId();
// Sends an interrupt command (the ICR-low word) to the processor with `apic_id`.
void DeliverIpi(uint32_t apic_id, uint32_t command);

}  // namespace pei
