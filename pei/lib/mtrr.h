// Memory type range registers: reading and writing them as a whole, and giving one physical
// range a cache type with as few variable MTRRs as the layout allows.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace pei {

enum class CacheType : uint8_t {
  kUncacheable = 0,
  kWriteCombining = 1,
  kWriteThrough = 4,
  kWriteProtected = 5,
  kWriteBack = 6,
};

inline constexpr uint32_t kMtrrCapabilityMsr = 0xFE;
inline constexpr uint32_t kMtrrDefaultTypeMsr = 0x2FF;
inline constexpr uint32_t kMtrrPhysBaseMsr = 0x200;  // pair i at 0x200 + 2i and 0x201 + 2i
inline constexpr uint64_t kMtrrCapabilityPairCount = 0xFF;
inline constexpr uint64_t kMtrrCapabilityFixed = 1u << 8;
inline constexpr uint64_t kMtrrDefaultTypeMask = 0x7;
inline constexpr uint64_t kMtrrFixedEnable = 1u << 10;
inline constexpr uint64_t kMtrrEnable = 1u << 11;
inline constexpr uint64_t kMtrrPairValid = 1u << 11;

inline constexpr int kFixedMtrrCount = 11;
inline constexpr int kMtrrSnapshotPairs = 32;

// The MSR of each fixed-range register, in the order of the snapshot.
inline constexpr uint32_t kFixedMtrrMsrs[kFixedMtrrCount] = {
    0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};

struct MtrrPair {
  uint64_t Base;
  uint64_t Mask;
};

// Every MTRR of one processor, so that the others can be given the same. The layout is shared
// with the processor start-up code.
struct MTRR_SNAPSHOT {
  uint64_t Fixed[kFixedMtrrCount];
  MtrrPair Variables[kMtrrSnapshotPairs];
  uint64_t DefaultType;
};
static_assert(sizeof(MTRR_SNAPSHOT) == 608);

bool HasMtrrSupport();
// Leaves the snapshot untouched on a processor without MTRRs.
void TakeMtrrSnapshot(MTRR_SNAPSHOT& snapshot);
// Writes every register of the snapshot, its default-type register last.
void WriteMtrrSnapshot(const MTRR_SNAPSHOT& snapshot);

// Gives [base, base + length) the cache type on this processor. EFI_UNSUPPORTED without MTRRs
// or for a part below 1 MB that is not on a fixed-range lane; EFI_INVALID_PARAMETER for a bad
// range or type; EFI_OUT_OF_RESOURCES when the variable MTRRs do not suffice (two are kept
// free); EFI_BUFFER_TOO_SMALL when the layout is too complex to solve. On failure no register
// has changed.
Result<> SetRangeCacheType(uint64_t base, uint64_t length, CacheType type);

}  // namespace pei
