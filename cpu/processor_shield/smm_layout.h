// What ProcessorShield derives from the processor and from SMRAM's map before it lays anything
// out: how far apart words that processors spin on must lie, and which range of SMRAM the
// processors' SMRAM range registers (SMRR) cover, so that nothing outside SMM reaches it.
#pragma once

#include <span>

#include "base/hardware.h"
#include "uefi/pi/mm_ppis.h"

namespace shield {

// The bytes of one spin-lock slot: twice the cache line on the early processors of family 0xF,
// which fetch lines in pairs, and never below 32.
UINT32 SpinLockSlotSize(const hw::CpuidResult& leaf1);

struct SmrrRange {
  UINT64 base;
  UINT64 size;  // 0: no descriptor qualified
};

// The largest usable descriptor of at least 0x3F000 bytes between 1 MB and 4 GB (a later one of
// equal size wins), grown by every descriptor that touches it on either side.
SmrrRange ChooseSmrrRange(std::span<const EFI_SMRAM_DESCRIPTOR> descriptors);

// The values of the two SMRR registers, or a mask of 0 where the range cannot be expressed (its
// size not a power of two, its base not aligned to it) or the processor has no SMRR.
struct SmrrRegisters {
  UINT64 base;
  UINT64 mask;
};
SmrrRegisters SmrrRegistersFor(const SmrrRange& range);

// Only SMM may write them, and a processor loses them in a reset: every processor calls this on
// entering SMM, and it writes them when they are not yet valid.
void ProgramSmrr(const SmrrRegisters& registers);

inline constexpr uint32_t kSmrrPhysBaseMsr = 0x1F2;
inline constexpr uint32_t kSmrrPhysMaskMsr = 0x1F3;
inline constexpr UINT64 kSmrrValid = 1u << 11;
inline constexpr UINT64 kMtrrCapabilitySmrr = 1u << 11;

}  // namespace shield
