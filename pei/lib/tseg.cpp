#include "pei/lib/tseg.h"

namespace pei {
namespace {

constexpr uint64_t kMb = 0x100000;
constexpr uint32_t kTsegBaseMask = 0xFFF00000u;  // TSEG starts on a megabyte

}  // namespace

TsegState ReadTsegState() {
  return {.locked = (CfgPortRead8(kSmramControl) & kSmramLock) != 0,
          .open = (CfgPortRead8(kExtendedSmramControl) & kTsegEnable) == 0};
}

void SetTsegClosed(bool closed) {
  const uint8_t old = CfgPortRead8(kExtendedSmramControl);
  CfgPortWrite8(kExtendedSmramControl,
                closed ? (old | kTsegEnable) : static_cast<uint8_t>(old & ~kTsegEnable));
}

uint64_t TsegSize(uint64_t extended_megabytes) {
  switch (CfgPortRead8(kExtendedSmramControl) & kTsegSizeMask) {
    case kTseg1Mb:
      return kMb;
    case kTseg2Mb:
      return 2 * kMb;
    case kTseg8Mb:
      return 8 * kMb;
    default:
      return extended_megabytes * kMb;
  }
}

void DescribeTseg(TsegState state, uint64_t extended_megabytes,
                  EFI_SMRAM_DESCRIPTOR (&map)[kTsegDescriptorCount]) {
  const uint64_t base = CfgPortRead32(kTsegBase) & kTsegBaseMask;
  const uint64_t size = TsegSize(extended_megabytes);
  const uint64_t flags = (state.locked ? EFI_MMRAM_LOCKED : 0) |
                         (state.open ? EFI_MMRAM_OPEN : EFI_MMRAM_CLOSED) | EFI_CACHEABLE;
  map[0] = {base, base, kResumeStateSize, flags | EFI_ALLOCATED};
  map[1] = {base + kResumeStateSize, base + kResumeStateSize, size - kResumeStateSize, flags};
}

}  // namespace pei
