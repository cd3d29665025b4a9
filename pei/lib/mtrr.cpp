// The MTRR registers: support, snapshots, the change protocol (caches off, global pages off,
// MTRRs disabled while they are written) and SetRangeCacheType over the planner.
#include "pei/lib/mtrr.h"

#include <bit>

#include "base/hardware.h"
#include "pei/lib/mtrr_solver.h"
#include "pei/lib/processor_control.h"
#include "uefi/system_table.h"

namespace pei {
namespace {

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kMtrrSupported = 1u << 12;  // EDX
constexpr uint32_t kCpuidMaxExtended = 0x80000000;
constexpr uint32_t kCpuidAddressSizes = 0x80000008;
constexpr uint32_t kDefaultPhysicalWidth = 36;
constexpr uint64_t kOneMegabyte = 0x100000;
constexpr uint64_t kPairTypeMask = 0xFF;

struct FixedMtrr {
  uint64_t first;
  uint64_t lane_size;
};
constexpr FixedMtrr kFixedMtrrs[kFixedMtrrCount] = {
    {0x00000, 0x10000}, {0x80000, 0x4000}, {0xA0000, 0x4000}, {0xC0000, 0x1000},
    {0xC8000, 0x1000},  {0xD0000, 0x1000}, {0xD8000, 0x1000}, {0xE0000, 0x1000},
    {0xE8000, 0x1000},  {0xF0000, 0x1000}, {0xF8000, 0x1000},
};
constexpr int kLanes = 8;

struct AddressWidths {
  uint32_t width;
  uint64_t valid_bits;     // 2^width - 1
  uint64_t valid_address;  // the same without the page offset
};

AddressWidths ReadAddressWidths() {
  uint32_t width = kDefaultPhysicalWidth;
  if (hw::Cpuid(kCpuidMaxExtended).eax >= kCpuidAddressSizes) {
    width = hw::Cpuid(kCpuidAddressSizes).eax & 0xFF;
  }
  const uint64_t valid_bits = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  return {width, valid_bits, valid_bits & ~EFI_PAGE_MASK};
}

uint32_t VariablePairCount() {
  const auto count =
      static_cast<uint32_t>(hw::ReadMsr(kMtrrCapabilityMsr) & kMtrrCapabilityPairCount);
  return count < kMtrrSnapshotPairs ? count : kMtrrSnapshotPairs;
}

uint32_t PairBaseMsr(uint32_t index) { return kMtrrPhysBaseMsr + 2 * index; }
uint32_t PairMaskMsr(uint32_t index) { return kMtrrPhysBaseMsr + 2 * index + 1; }

void ReadVariableMtrrPairs(MtrrPair* pairs, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    pairs[i] = {hw::ReadMsr(PairBaseMsr(i)), hw::ReadMsr(PairMaskMsr(i))};
  }
}

// While MTRRs change, caching is off, global pages are off and the MTRRs are disabled, so no
// processor sees a mixture of old and new types.
class MtrrChange {
 public:
  MtrrChange() : were_enabled_(HoldInterrupts()) {
    StopCaching();
    saved_cr4_ = hw::ReadCr4();
    hw::WriteCr4(saved_cr4_ & ~kCr4GlobalPages);
    ReloadCr3();
    hw::WriteMsr(kMtrrDefaultTypeMsr, hw::ReadMsr(kMtrrDefaultTypeMsr) & ~kMtrrEnable);
  }
  // Ends the change with the default-type register as it is, plus `enable` bits.
  void End(uint64_t enable) {
    hw::WriteMsr(kMtrrDefaultTypeMsr, hw::ReadMsr(kMtrrDefaultTypeMsr) | enable);
    ReloadCr3();
    ResumeCaching();
    hw::WriteCr4(saved_cr4_);
    ReleaseInterrupts(were_enabled_);
  }

 private:
  bool were_enabled_;
  uintptr_t saved_cr4_ = 0;
};

bool IsValidType(CacheType type) {
  switch (type) {
    case CacheType::kUncacheable:
    case CacheType::kWriteCombining:
    case CacheType::kWriteThrough:
    case CacheType::kWriteProtected:
    case CacheType::kWriteBack:
      return true;
  }
  return false;
}

struct FixedUpdate {
  uint64_t clear[kFixedMtrrCount] = {};
  uint64_t value[kFixedMtrrCount] = {};
};

// The lanes of the fixed registers that [base, end) covers below 1 MB.
Result<FixedUpdate> PlanFixedMtrrs(uint64_t base, uint64_t end, CacheType type) {
  FixedUpdate update;
  const uint64_t type_bytes = uint64_t{static_cast<uint8_t>(type)} * 0x0101010101010101ull;
  const uint64_t stop = end < kOneMegabyte ? end : kOneMegabyte;
  while (base < stop) {
    int reg = kFixedMtrrCount - 1;
    while (kFixedMtrrs[reg].first > base) --reg;
    const FixedMtrr& fixed = kFixedMtrrs[reg];
    const uint64_t offset = base - fixed.first;
    if (offset % fixed.lane_size != 0) return Failure(EFI_UNSUPPORTED);
    const int first_lane = static_cast<int>(offset / fixed.lane_size);
    int lanes = kLanes - first_lane;
    const uint64_t left = stop - base;
    if (left < uint64_t(lanes) * fixed.lane_size) {
      if (left % fixed.lane_size != 0) return Failure(EFI_UNSUPPORTED);
      lanes = static_cast<int>(left / fixed.lane_size);
    }
    const uint64_t lane_mask = (lanes == kLanes ? ~uint64_t{0} : (uint64_t{1} << (8 * lanes)) - 1)
                               << (8 * first_lane);
    update.clear[reg] |= lane_mask;
    update.value[reg] = (update.value[reg] & ~lane_mask) | (type_bytes & lane_mask);
    base += uint64_t(lanes) * fixed.lane_size;
  }
  return update;
}

struct VariableUpdate {
  MtrrSetting slots[kMtrrSnapshotPairs] = {};
  bool valid[kMtrrSnapshotPairs] = {};
  bool changed[kMtrrSnapshotPairs] = {};
  bool any = false;
};

// The current valid pairs as ranges; invalid pairs are empty slots.
void MtrrPairsToRanges(const MtrrPair* pairs, uint32_t count, const AddressWidths& widths,
                       VariableUpdate& update) {
  for (uint32_t i = 0; i < count; ++i) {
    if ((pairs[i].Mask & kMtrrPairValid) == 0) continue;
    update.valid[i] = true;
    update.slots[i] = {pairs[i].Base & widths.valid_address,
                       (~(pairs[i].Mask & widths.valid_address) & widths.valid_bits) + 1,
                       static_cast<uint32_t>(pairs[i].Base & kPairTypeMask)};
  }
}

Result<> ApplyMtrrPairsToRanges(const VariableUpdate& current, uint32_t count,
                                CacheRangeList& list) {
  const auto paint_if = [&](auto wanted) -> Result<> {
    for (uint32_t i = 0; i < count; ++i) {
      if (!current.valid[i] || !wanted(current.slots[i].type)) continue;
      auto painted =
          list.Paint(current.slots[i].base, current.slots[i].length, current.slots[i].type);
      if (!painted.has_value() && painted.error() != EFI_ALREADY_STARTED) return painted;
    }
    return {};
  };
  constexpr uint32_t kUc = static_cast<uint32_t>(CacheType::kUncacheable);
  constexpr uint32_t kWb = static_cast<uint32_t>(CacheType::kWriteBack);
  TRY(paint_if([](uint32_t type) { return type == kWb; }));
  TRY(paint_if([](uint32_t type) { return type != kWb && type != kUc; }));
  TRY(paint_if([](uint32_t type) { return type == kUc; }));
  return {};
}

// Plans the variable pairs for a request that reaches above 1 MB; `update.any` stays false when
// the span already has the type.
Result<VariableUpdate> PlanVariableMtrrs(uint64_t base, uint64_t end, CacheType type,
                                         const AddressWidths& widths) {
  const uint32_t pair_count = VariablePairCount();
  MtrrPair pairs[kMtrrSnapshotPairs];
  ReadVariableMtrrPairs(pairs, pair_count);
  VariableUpdate update;
  MtrrPairsToRanges(pairs, pair_count, widths, update);

  const auto default_type =
      static_cast<uint32_t>(hw::ReadMsr(kMtrrDefaultTypeMsr) & kMtrrDefaultTypeMask);
  CacheRangeList list(widths.valid_bits + 1, default_type);
  TRY(ApplyMtrrPairsToRanges(update, pair_count, list));
  // The fixed registers decide the first megabyte; it must not shape the variable solution.
  auto low = list.Paint(0, kOneMegabyte, static_cast<uint32_t>(CacheType::kUncacheable));
  if (!low.has_value() && low.error() != EFI_ALREADY_STARTED) return Failure(low.error());
  const uint64_t start = base > kOneMegabyte ? base : kOneMegabyte;
  auto painted = list.Paint(start, end - start, static_cast<uint32_t>(type));
  if (!painted.has_value()) {
    if (painted.error() == EFI_ALREADY_STARTED) return VariableUpdate{};
    return Failure(painted.error());
  }

  // Two pairs stay free for the operating system and option ROMs.
  if (pair_count < 2) return Failure(EFI_OUT_OF_RESOURCES);
  MtrrSetting settings[kMtrrSnapshotPairs];
  const size_t computed =
      TRY(ComputeVariableMtrrs(list.Ranges(), default_type, (widths.valid_bits >> 1) + 1,
                               std::span(settings, pair_count - 1)));
  size_t wanted = 0;
  for (size_t i = 0; i < computed; ++i) {
    if (settings[i].base == 0 && settings[i].length == kOneMegabyte) continue;
    settings[wanted++] = settings[i];
  }
  if (wanted > pair_count - 2) return Failure(EFI_OUT_OF_RESOURCES);

  bool placed[kMtrrSnapshotPairs] = {};
  for (uint32_t slot = 0; slot < pair_count; ++slot) {
    if (!update.valid[slot]) continue;
    bool kept = false;
    for (size_t i = 0; i < wanted && !kept; ++i) {
      if (!placed[i] && settings[i] == update.slots[slot]) kept = placed[i] = true;
    }
    if (!kept) {
      update.valid[slot] = false;
      update.changed[slot] = true;
    }
  }
  for (size_t i = 0; i < wanted; ++i) {
    if (placed[i]) continue;
    uint32_t slot = 0;
    while (update.valid[slot]) ++slot;
    update.slots[slot] = settings[i];
    update.valid[slot] = true;
    update.changed[slot] = true;
  }
  for (uint32_t slot = 0; slot < pair_count; ++slot) update.any |= update.changed[slot];
  return update;
}

}  // namespace

bool HasMtrrSupport() {
  if ((hw::Cpuid(kCpuidFeatures).edx & kMtrrSupported) == 0) return false;
  const uint64_t capability = hw::ReadMsr(kMtrrCapabilityMsr);
  return (capability & kMtrrCapabilityPairCount) != 0 && (capability & kMtrrCapabilityFixed) != 0;
}

void TakeMtrrSnapshot(MTRR_SNAPSHOT& snapshot) {
  if (!HasMtrrSupport()) return;
  for (int i = 0; i < kFixedMtrrCount; ++i) snapshot.Fixed[i] = hw::ReadMsr(kFixedMtrrMsrs[i]);
  ReadVariableMtrrPairs(snapshot.Variables, VariablePairCount());
  snapshot.DefaultType = hw::ReadMsr(kMtrrDefaultTypeMsr);
}

void WriteMtrrSnapshot(const MTRR_SNAPSHOT& snapshot) {
  MtrrChange change;
  for (int i = 0; i < kFixedMtrrCount; ++i) hw::WriteMsr(kFixedMtrrMsrs[i], snapshot.Fixed[i]);
  const uint32_t count = VariablePairCount();
  for (uint32_t i = 0; i < count; ++i) {
    hw::WriteMsr(PairBaseMsr(i), snapshot.Variables[i].Base);
    hw::WriteMsr(PairMaskMsr(i), snapshot.Variables[i].Mask);
  }
  hw::WriteMsr(kMtrrDefaultTypeMsr, snapshot.DefaultType);
  change.End(0);
}

Result<> SetRangeCacheType(uint64_t base, uint64_t length, CacheType type) {
  const AddressWidths widths = ReadAddressWidths();
  if (!HasMtrrSupport()) return Failure(EFI_UNSUPPORTED);
  const uint64_t top = widths.valid_bits + 1;
  if (length == 0 || !IsValidType(type) || (base & ~widths.valid_address) != 0 ||
      length > top - base) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const uint64_t end = base + length;
  if (end != top && (end & ~widths.valid_address) != 0) return Failure(EFI_INVALID_PARAMETER);

  VariableUpdate variable;
  if (end > kOneMegabyte) variable = TRY(PlanVariableMtrrs(base, end, type, widths));
  FixedUpdate fixed;
  if (base < kOneMegabyte) fixed = TRY(PlanFixedMtrrs(base, end, type));

  bool any_fixed = false;
  for (int i = 0; i < kFixedMtrrCount; ++i) any_fixed |= fixed.clear[i] != 0;
  if (!any_fixed && !variable.any) return {};

  MtrrChange change;
  for (int i = 0; i < kFixedMtrrCount; ++i) {
    if (fixed.clear[i] == 0) continue;
    const uint64_t old = hw::ReadMsr(kFixedMtrrMsrs[i]);
    hw::WriteMsr(kFixedMtrrMsrs[i], (old & ~fixed.clear[i]) | fixed.value[i]);
  }
  for (uint32_t slot = 0; slot < kMtrrSnapshotPairs; ++slot) {
    if (!variable.changed[slot]) continue;
    const MtrrSetting& setting = variable.slots[slot];
    uint64_t pair_base = 0, pair_mask = 0;
    if (variable.valid[slot]) {
      pair_base = (setting.base & widths.valid_address) | setting.type;
      pair_mask = (~(setting.length - 1) & widths.valid_address) | kMtrrPairValid;
    }
    hw::WriteMsr(PairBaseMsr(slot), pair_base);
    hw::WriteMsr(PairMaskMsr(slot), pair_mask);
  }
  change.End(kMtrrFixedEnable | kMtrrEnable);
  return {};
}

}  // namespace pei
