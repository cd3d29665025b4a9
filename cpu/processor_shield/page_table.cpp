#include "cpu/processor_shield/page_table.h"

#include "base/hardware.h"
#include "uefi/system_table.h"

namespace shield {
namespace {

constexpr UINT64 kPage = EFI_PAGE_SIZE;
constexpr UINT64 kLargePage = 0x200000;
constexpr UINT64 kLargeAttributes = 0xE7;  // present, writable, user, accessed, dirty, large
constexpr UINT64 kPageAttributes = 0x67;   // present, writable, user, accessed, dirty
constexpr UINT64 kPresent = cpu::kPagePresent;
constexpr UINT64 kWritable = cpu::kPageWritable;
constexpr UINT64 kUser = cpu::kPageUser;
constexpr UINT64 kDirty = cpu::kPageDirty;
constexpr UINT64 kLarge = cpu::kPageLarge;
constexpr UINT64 kNoExecute = cpu::kPageNoExecute;
constexpr UINT64 kAddressMask = 0x000FFFFFFFFFF000ull;
constexpr UINT64 kEncryptionBits = 0x000FFFFFC0000000ull;  // where the encryption bit can lie
constexpr UINT64 k4Gb = UINT64{1} << 32;
constexpr UINT64 kDirectories = 4;

UINT64 AttributesOf(UINT64 entry) {
  UINT64 attributes = 0;
  if ((entry & kPresent) == 0) attributes |= kMemoryRp;
  if ((entry & kWritable) == 0) attributes |= kMemoryRo;
  if ((entry & kNoExecute) != 0) attributes |= kMemoryXp;
  return attributes;
}

Result<UINT64> Take(cpu::PageTablePages& pages) {
  const UINT64 page = pages.AllocateZeroedPage();
  if (page == 0) return Failure(EFI_OUT_OF_RESOURCES);
  return page;
}

}  // namespace

Result<SmmPageTable> SmmPageTable::Build(cpu::PageTablePages& pages, const Layout& layout) {
  const UINT64 mask = layout.encryption_mask & kEncryptionBits;
  const UINT64 root = TRY(Take(pages));
  for (UINT64 directory = 0; directory < kDirectories; ++directory) {
    const UINT64 address = TRY(Take(pages));
    hw::Write64(root + directory * 8, address | mask | kPresent);
    for (UINT64 entry = 0; entry < 512; ++entry) {
      hw::Write64(address + entry * 8,
                  ((directory * 512 + entry) * kLargePage) | mask | kLargeAttributes);
    }
  }
  SmmPageTable table(pages, root, layout.execute_disable, mask, layout.use);
  if (layout.slots == 0) return table;
  const UINT64 end = layout.stacks + UINT64{layout.slots} * layout.stride;
  for (UINT64 region = layout.stacks & ~(kLargePage - 1); region < end; region += kLargePage) {
    TRY(table.Split(table.Walk(region).entry_address));
  }
  for (UINT64 area = layout.stacks; area < end; area += layout.stride) {
    hw::Write64(table.Walk(area + layout.guard).entry_address, 0);
  }
  return table;
}

UINT64 SmmPageTable::AddressIn(UINT64 entry) const { return entry & kAddressMask & ~mask_; }

SmmPageTable::Mapping SmmPageTable::Walk(UINT64 address) const {
  const UINT64 directory = AddressIn(hw::Read64(root_ + (address >> 30) * 8));
  const UINT64 pde_address = directory + ((address >> 21) & 511) * 8;
  const UINT64 pde = hw::Read64(pde_address);
  if ((pde & kPresent) == 0 || (pde & kLarge) != 0) return {pde_address, kLargePage};
  return {AddressIn(pde) + ((address >> 12) & 511) * 8, kPage};
}

// A 2 MB page becomes a table of 512 pages with the same bits.
Result<> SmmPageTable::Split(UINT64 pde_address) {
  const UINT64 pde = hw::Read64(pde_address);
  const UINT64 table = TRY(Take(*pages_));
  const UINT64 inherited = (pde & 0x7F & ~kLarge) | (pde & kNoExecute) | mask_;
  const UINT64 start = AddressIn(pde) & ~(kLargePage - 1);
  for (UINT64 entry = 0; entry < 512; ++entry) {
    hw::Write64(table + entry * 8, (start + entry * kPage) | inherited);
  }
  hw::Write64(pde_address, table | mask_ | kPageAttributes);
  return {};
}

EFI_STATUS SmmPageTable::Attributes(UINT64 base, UINT64 length, UINT64& attributes) const {
  if (length < kPage) return EFI_INVALID_PARAMETER;
  if (base >= k4Gb || length > k4Gb - base) return EFI_UNSUPPORTED;
  bool first = true;
  UINT64 common = 0;
  for (UINT64 address = base; address < base + length;) {
    const Mapping mapping = Walk(address);
    const UINT64 found = AttributesOf(hw::Read64(mapping.entry_address));
    if (!first && found != common) return EFI_NO_MAPPING;
    common = found;
    first = false;
    address = (address & ~(mapping.size - 1)) + mapping.size;
  }
  attributes = common;
  return EFI_SUCCESS;
}

EFI_STATUS SmmPageTable::Change(UINT64 base, UINT64 length, UINT64 attributes, bool set,
                                bool& changed) {
  if (length == 0 || base % kPage != 0 || length % kPage != 0) return EFI_INVALID_PARAMETER;
  if (base >= k4Gb || length > k4Gb - base) return EFI_UNSUPPORTED;
  if ((attributes & ~(kMemoryRp | kMemoryRo | kMemoryXp)) != 0) return EFI_INVALID_PARAMETER;
  for (UINT64 address = base; address < base + length;) {
    Mapping mapping = Walk(address);
    if (mapping.size == kLargePage &&
        (address % kLargePage != 0 || base + length - address < kLargePage)) {
      if (!Split(mapping.entry_address)) return EFI_UNSUPPORTED;
      mapping = Walk(address);
    }
    const UINT64 before = hw::Read64(mapping.entry_address);
    UINT64 entry = before;
    if ((attributes & kMemoryRp) != 0) entry = set ? entry & ~kPresent : entry | kPresent;
    if ((attributes & kMemoryRo) != 0) entry = set ? ReadOnly(entry) : entry | kWritable;
    if ((attributes & kMemoryXp) != 0 && execute_disable_) {
      entry = set ? entry | kNoExecute : entry & ~kNoExecute;
    }
    if (entry != before) {
      hw::Write64(mapping.entry_address, entry);
      changed = true;
    }
    address += mapping.size;
  }
  return EFI_SUCCESS;
}

UINT64 SmmPageTable::ReadOnly(UINT64 entry) const {
  if (use_ == Use::kOtherCr3) return (entry & ~(kWritable | kUser)) | kDirty;
  return entry & ~(kWritable | kDirty);
}

Result<size_t> SmmPageTable::MarkTablePages() {
  size_t splits = 0;
  const auto mark = [&](UINT64 page) -> Result<> {
    const Mapping before = Walk(page);
    bool changed = false;
    const EFI_STATUS status = Change(page, kPage, kMemoryRo, true, changed);
    if (status != EFI_SUCCESS) return Failure(status);
    if (Walk(page).size != before.size) ++splits;
    return {};
  };
  TRY(mark(root_));
  for (UINT64 directory = 0; directory < kDirectories; ++directory) {
    const UINT64 pdpte = hw::Read64(root_ + directory * 8);
    if ((pdpte & kPresent) == 0) continue;
    const UINT64 pd = AddressIn(pdpte);
    TRY(mark(pd));
    for (UINT64 entry = 0; entry < 512; ++entry) {
      const UINT64 pde = hw::Read64(pd + entry * 8);
      if ((pde & kPresent) != 0 && (pde & kLarge) == 0) TRY(mark(AddressIn(pde)));
    }
  }
  return splits;
}

Result<> SmmPageTable::MakeItselfReadOnly() {
  while (TRY(MarkTablePages()) != 0) {
  }
  return {};
}

}  // namespace shield
