#include "cpu/lib/local_apic_setup.h"

#include "base/hardware.h"
#include "pei/lib/local_apic.h"

namespace cpu {
namespace {

constexpr uint32_t kX2ApicMsrBase = 0x800;
constexpr uint32_t kSpuriousEnableVector = 0x10F;
constexpr uint32_t kSpuriousLowBits = 0x1FF;
constexpr uint32_t kApicSoftwareEnable = 1u << 8;
// Delivery mode (bits 8-10), the polarity, the trigger mode and the mask are cleared first.
constexpr uint32_t kLintClearedBits = 0x700 | (1u << 13) | (1u << 15) | (1u << 16);
constexpr uint32_t kDeliveryExtInt = 7u << 8;
constexpr uint32_t kDeliveryNmi = 4u << 8;
constexpr uint32_t kTimerVectorMask = 0xFF;
constexpr uint32_t kDivideBits = 0xB;
constexpr uint32_t kDivideByOne = 0xB;

}  // namespace

uint32_t ReadApicRegister(uint32_t offset) {
  if (pei::ReadApicMode() == pei::ApicMode::kX2Apic) {
    return static_cast<uint32_t>(hw::ReadMsr(kX2ApicMsrBase + offset / 16));
  }
  return hw::Read32(pei::ReadLocalApicBase() + offset);
}

void WriteApicRegister(uint32_t offset, uint32_t value) {
  if (pei::ReadApicMode() == pei::ApicMode::kX2Apic) {
    hw::WriteMsr(kX2ApicMsrBase + offset / 16, value);
    return;
  }
  hw::Write32(pei::ReadLocalApicBase() + offset, value);
}

void ProgramVirtualWire() {
  WriteApicRegister(kApicSpurious,
                    (ReadApicRegister(kApicSpurious) & ~kSpuriousLowBits) | kSpuriousEnableVector);
  WriteApicRegister(kApicLint0,
                    (ReadApicRegister(kApicLint0) & ~kLintClearedBits) | kDeliveryExtInt);
  WriteApicRegister(kApicLint1, (ReadApicRegister(kApicLint1) & ~kLintClearedBits) | kDeliveryNmi);
}

void MaskLints() {
  WriteApicRegister(kApicLint0, ReadApicRegister(kApicLint0) | kApicLvtMasked);
  WriteApicRegister(kApicLint1, ReadApicRegister(kApicLint1) | kApicLvtMasked);
}

void MaskTimer() {
  WriteApicRegister(kApicTimerLvt, ReadApicRegister(kApicTimerLvt) | kApicLvtMasked);
}

ApicTimerCopy ReadTimerSetting() {
  // The divide register keeps its value in bits 0, 1 and 3; 0b111 divides by 1, n by 2^(n+1).
  const uint32_t bits = ReadApicRegister(kApicTimerDivide) & kDivideBits;
  const uint32_t code = (bits & 3) | ((bits >> 1) & 4);
  const uint64_t divide = code == 7 ? 1 : uint64_t{2} << code;
  const uint32_t lvt = ReadApicRegister(kApicTimerLvt);
  return {ReadApicRegister(kApicTimerInitialCount), divide,
          static_cast<UINT8>(lvt & kTimerVectorMask),
          static_cast<UINT8>((lvt & kApicTimerPeriodic) != 0),
          static_cast<UINT8>((lvt & kApicLvtMasked) == 0)};
}

void RecreateTimer(const ApicTimerCopy& timer) {
  const uint32_t spurious = ReadApicRegister(kApicSpurious);
  if ((spurious & kApicSoftwareEnable) == 0) {
    WriteApicRegister(kApicSpurious, spurious | kApicSoftwareEnable);
  }
  WriteApicRegister(kApicTimerInitialCount, timer.InitialCount);
  uint32_t code = 7;
  for (uint32_t n = 0; n < 7; ++n) {
    if ((uint64_t{2} << n) == timer.Divide) code = n;
  }
  const uint32_t divide = code == 7 ? kDivideByOne : ((code & 4) << 1) | (code & 3);
  WriteApicRegister(kApicTimerDivide, divide);
  WriteApicRegister(kApicTimerLvt,
                    timer.Vector | (timer.Periodic != 0 ? kApicTimerPeriodic : 0) | kApicLvtMasked);
}

}  // namespace cpu
