// Xen HVM guests: Xen is recognised by its CPUID leaves, describes the guest's RAM in its
// start-up block, and is reached through hypercall pages that the guest hands it.
#include "pei/machine_init/xen.h"

#include <cstring>

#include "base/hardware.h"
#include "pei/lib/e820.h"
#include "pei/lib/mtrr.h"
#include "pei/machine_init/machine_early_init.h"
#include "uefi/system_table.h"

namespace machine_init {
namespace {

constexpr uint32_t kFirstHypervisorLeaf = 0x40000000;
constexpr uint32_t kLastHypervisorLeaf = 0x4000FF00;
constexpr uint32_t kHypervisorLeafStep = 0x100;
constexpr char kXenSignature[12] = {'X', 'e', 'n', 'V', 'M', 'M', 'X', 'e', 'n', 'V', 'M', 'M'};
constexpr uint32_t kXenVersionLeaf = 1;
constexpr uint32_t kXenHypercallLeaf = 2;

constexpr uint64_t kXenStartInfoAddress = 0x1000;
constexpr uint64_t kXenReservedBase = 0xFC000000;
constexpr uint64_t kXenReservedSize = 16ull * 0x100000;
// Xen's memory maps hold a few dozen entries; a count beyond this is damage.
constexpr uint32_t kLargestXenMemoryMap = 1024;

}  // namespace

Result<XenRamMap> ReadXenStartInfo(ByteView block) {
  ByteReader reader(block, EFI_NOT_FOUND);
  const ByteView signature = TRY(reader.Take(sizeof(kXenStartSignature)));
  if (std::memcmp(signature.data(), kXenStartSignature, sizeof(kXenStartSignature)) != 0) {
    return Failure(EFI_NOT_FOUND);
  }
  TRY(reader.Seek(kXenStartInfoEntriesOffset));
  const auto entries = TRY(reader.Read<uint64_t>());
  const auto count = TRY(reader.Read<uint32_t>());
  return XenRamMap{entries, count};
}

void MachineEarlyInit::DetectXen() {
  if (state_.xen_leaf != 0) return;
  for (uint32_t leaf = kFirstHypervisorLeaf; leaf <= kLastHypervisorLeaf;
       leaf += kHypervisorLeafStep) {
    const hw::CpuidResult id = hw::Cpuid(leaf);
    char vendor[12];
    std::memcpy(vendor, &id.ebx, 4);
    std::memcpy(vendor + 4, &id.ecx, 4);
    std::memcpy(vendor + 8, &id.edx, 4);
    if (std::memcmp(vendor, kXenSignature, sizeof(vendor)) == 0) {
      state_.xen_leaf = leaf;
      return;
    }
  }
}

Result<> MachineEarlyInit::DescribeXenRam() {
  // Xen's memory lies outside what this module owns: it is read through the hardware seam, one
  // field at a time, never through a pointer and a length it gives.
  uint8_t block[kXenStartInfoSize];
  for (size_t i = 0; i < sizeof(block); ++i) block[i] = hw::Read8(kXenStartInfoAddress + i);
  const auto map = ReadXenStartInfo(block);
  // Without the block Xen gets no RAM from this module.
  if (!map.has_value()) return {};
  if (map->count > kLargestXenMemoryMap) return Failure(EFI_VOLUME_CORRUPTED);
  for (uint32_t i = 0; i < map->count; ++i) {
    const uint64_t at = map->entries + uint64_t{i} * sizeof(pei::E820Entry);
    const pei::E820Entry entry = {hw::Read64(at), hw::Read64(at + 8), hw::Read32(at + 16)};
    if (entry.type != pei::kE820Ram) continue;
    TRY(pei::AddRamSpanHob(hobs_, entry.base, entry.length));
    (void)pei::SetRangeCacheType(entry.base, entry.length, pei::CacheType::kWriteBack);
  }
  return {};
}

Result<> MachineEarlyInit::SetUpXenHypercalls() {
  const hw::CpuidResult hypercall = hw::Cpuid(state_.xen_leaf + kXenHypercallLeaf);
  const uint64_t base = pages_.AllocatePages(pei::PageType::kBootServicesData, hypercall.eax);
  if (base != 0) {
    // Xen fills each page it is told of; the low bits name the page's index.
    for (uint32_t i = 0; i < hypercall.eax; ++i) {
      hw::WriteMsr(hypercall.ebx, base + uint64_t{i} * EFI_PAGE_SIZE + i);
    }
    const uint32_t version = hw::Cpuid(state_.xen_leaf + kXenVersionLeaf).eax;
    state_.xen_info = {
        base, static_cast<UINT16>(version >> 16), static_cast<UINT16>(version & 0xFFFF), {}, 0};
    TRY(pei::AddGuidDataHob(hobs_, XEN_INFO_HOB_GUID, BytesOf(state_.xen_info)));
  }
  TRY(pei::AddResourceHob(hobs_, EFI_RESOURCE_MEMORY_RESERVED, pei::kMmioAttributes,
                          kXenReservedBase, kXenReservedSize));
  SetToken(config_.tokens.xen_guest, true);
  return {};
}

}  // namespace machine_init
