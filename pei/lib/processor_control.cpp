#include "pei/lib/processor_control.h"

namespace pei {
namespace {

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kClflushSupported = 1u << 19;  // EDX
constexpr uint32_t kClflushLineSizeShift = 8;     // EBX bits 8-15, in units of 8 bytes
constexpr uint32_t kClflushUnit = 8;

}  // namespace

bool HoldInterrupts() {
  const bool were_enabled = hw::InterruptsEnabled();
  hw::DisableInterrupts();
  return were_enabled;
}

void ReleaseInterrupts(bool were_enabled) {
  if (were_enabled) {
    hw::EnableInterrupts();
  } else {
    hw::DisableInterrupts();
  }
}

void StopCaching() {
  hw::WriteCr0((hw::ReadCr0() | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  hw::WriteBackInvalidateCaches();
}

void ResumeCaching() {
  hw::WriteBackInvalidateCaches();
  hw::WriteCr0(hw::ReadCr0() & ~(kCr0CacheDisable | kCr0NotWriteThrough));
}

void ReloadCr3() { hw::WriteCr3(hw::ReadCr3()); }

void FlushCacheRange(uint64_t address, uint64_t length) {
  const auto features = hw::Cpuid(kCpuidFeatures);
  const uint64_t line = uint64_t{(features.ebx >> kClflushLineSizeShift) & 0xFF} * kClflushUnit;
  if ((features.edx & kClflushSupported) == 0 || line == 0) {
    hw::WriteBackInvalidateCaches();
    return;
  }
  if (length == 0) return;
  const uint64_t last = address + (length - 1);
  for (uint64_t at = address & ~(line - 1); at <= last; at += line) {
    hw::FlushCacheLine(at);
    if (at + line < at) break;
  }
}

}  // namespace pei
