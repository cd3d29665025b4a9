// The local APIC settings every processor gets before it runs procedures: virtual-wire mode,
// masked LINT pins and a copy of the boot processor's timer. Registers are named by their xAPIC
// offset; in x2APIC mode register r is MSR 0x800 + r / 16.
#pragma once

#include "cpu/lib/mp_core_data.h"

namespace cpu {

inline constexpr uint32_t kApicSpurious = 0xF0;
inline constexpr uint32_t kApicTimerLvt = 0x320;
inline constexpr uint32_t kApicLint0 = 0x350;
inline constexpr uint32_t kApicLint1 = 0x360;
inline constexpr uint32_t kApicTimerInitialCount = 0x380;
inline constexpr uint32_t kApicTimerDivide = 0x3E0;
inline constexpr uint32_t kApicLvtMasked = 1u << 16;
inline constexpr uint32_t kApicTimerPeriodic = 1u << 17;

// Interrupt commands (ICR low words, the level asserted); a start-up IPI adds the page number of
// the code it starts.
inline constexpr uint32_t kIpiSmi = 0x4200;
inline constexpr uint32_t kIpiInit = 0x4500;
inline constexpr uint32_t kIpiStartup = 0x4600;
inline constexpr uint32_t kIpiAllExcludingSelf = 0xC0000;

uint32_t ReadApicRegister(uint32_t offset);
void WriteApicRegister(uint32_t offset, uint32_t value);

void ProgramVirtualWire();
void MaskLints();
void MaskTimer();
ApicTimerCopy ReadTimerSetting();
// Recreates `timer` on this processor and leaves it masked.
void RecreateTimer(const ApicTimerCopy& timer);

}  // namespace cpu
