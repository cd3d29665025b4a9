// The planning half of the MTRR library: ranges of one cache type each, and the variable MTRRs
// that give a whole address space those types. Free of registers, so it can be tested and
// fuzzed on its own.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace pei {

struct CacheRange {
  uint64_t base;
  uint64_t length;
  uint32_t type;
};

// A sorted, gap-free list of ranges in a fixed array, where neighbours never share a type.
class CacheRangeList {
 public:
  static constexpr size_t kCapacity = 66;

  // One range [0, top) of `type`.
  CacheRangeList(uint64_t top, uint32_t type);

  // Gives [base, base + length) the type, clipped to the list. EFI_ALREADY_STARTED when one
  // range holds the whole span with that type already; EFI_OUT_OF_RESOURCES when the list is
  // full (and then unchanged).
  Result<> Paint(uint64_t base, uint64_t length, uint32_t type);

  std::span<const CacheRange> Ranges() const { return {ranges_, count_}; }

 private:
  size_t IndexOf(uint64_t address) const;

  CacheRange ranges_[kCapacity];
  size_t count_ = 0;
};

struct MtrrSetting {
  uint64_t base;
  uint64_t length;
  uint32_t type;

  friend constexpr bool operator==(const MtrrSetting&, const MtrrSetting&) = default;
};

// The variable MTRRs that turn the default type into `ranges` (which cover [0, top)), written
// into `settings`; returns how many. Blocks may be no larger than `largest_alignment`.
// EFI_OUT_OF_RESOURCES when `settings` is too small; EFI_BUFFER_TOO_SMALL when a part of the
// layout needs more than the 16 KB scratch area.
Result<size_t> ComputeVariableMtrrs(std::span<const CacheRange> ranges, uint32_t default_type,
                                    uint64_t largest_alignment, std::span<MtrrSetting> settings);

}  // namespace pei
