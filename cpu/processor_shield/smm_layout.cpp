#include "cpu/processor_shield/smm_layout.h"

#include <bit>

#include "pei/lib/mtrr.h"

namespace shield {
namespace {

constexpr UINT64 kOneMegabyte = 0x100000;
constexpr UINT64 k4Gb = UINT64{1} << 32;
constexpr UINT64 kSmallestSmrr = 0x3F000;
constexpr UINT64 kUnusableStates = EFI_ALLOCATED | EFI_NEEDS_TESTING | EFI_NEEDS_ECC_INITIALIZATION;
constexpr UINT64 kWriteBack = 6;

}  // namespace

UINT32 SpinLockSlotSize(const hw::CpuidResult& leaf1) {
  const UINT32 family = (leaf1.eax >> 8) & 0xF;
  const UINT32 model = ((leaf1.eax >> 16) & 0xF) << 4 | ((leaf1.eax >> 4) & 0xF);
  const UINT32 line = ((leaf1.ebx >> 8) & 0xFF) * 8;
  const UINT32 size = family == 0xF && (model <= 4 || model == 6) ? line * 2 : line;
  return size < 32 ? 32 : size;
}

SmrrRange ChooseSmrrRange(std::span<const EFI_SMRAM_DESCRIPTOR> descriptors) {
  SmrrRange chosen = {0, 0};
  for (const EFI_SMRAM_DESCRIPTOR& descriptor : descriptors) {
    if ((descriptor.RegionState & kUnusableStates) != 0) continue;
    if (descriptor.CpuStart < kOneMegabyte || descriptor.CpuStart >= k4Gb ||
        descriptor.PhysicalSize > k4Gb - descriptor.CpuStart) {
      continue;
    }
    if (descriptor.PhysicalSize >= kSmallestSmrr && descriptor.PhysicalSize >= chosen.size) {
      chosen = {descriptor.CpuStart, descriptor.PhysicalSize};
    }
  }
  if (chosen.size == 0) return chosen;
  // Each pass takes in at least one descriptor, so there are no more passes than descriptors.
  bool grown = true;
  for (size_t pass = 0; grown && pass < descriptors.size(); ++pass) {
    grown = false;
    for (const EFI_SMRAM_DESCRIPTOR& descriptor : descriptors) {
      if (descriptor.PhysicalSize == 0) continue;
      if (descriptor.CpuStart + descriptor.PhysicalSize == chosen.base) {
        chosen = {descriptor.CpuStart, chosen.size + descriptor.PhysicalSize};
        grown = true;
      } else if (descriptor.CpuStart == chosen.base + chosen.size) {
        chosen.size += descriptor.PhysicalSize;
        grown = true;
      }
    }
  }
  return chosen;
}

SmrrRegisters SmrrRegistersFor(const SmrrRange& range) {
  if ((hw::ReadMsr(pei::kMtrrCapabilityMsr) & kMtrrCapabilitySmrr) == 0) return {0, 0};
  if (range.size < 0x1000 || !std::has_single_bit(range.size) || range.base % range.size != 0 ||
      range.base + range.size > k4Gb) {
    return {0, 0};
  }
  return {range.base | kWriteBack, (~(range.size - 1) & 0xFFFFF000) | kSmrrValid};
}

void ProgramSmrr(const SmrrRegisters& registers) {
  if (registers.mask == 0 || (hw::ReadMsr(kSmrrPhysMaskMsr) & kSmrrValid) != 0) return;
  hw::WriteMsr(kSmrrPhysBaseMsr, registers.base);
  hw::WriteMsr(kSmrrPhysMaskMsr, registers.mask);
}

}  // namespace shield
