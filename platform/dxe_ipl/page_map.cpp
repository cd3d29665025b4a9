#include "platform/dxe_ipl/page_map.h"

#include "base/hardware.h"
#include "uefi/system_table.h"

namespace dxe_ipl {
namespace {

constexpr uint64_t kEntries = 512;
constexpr uint32_t kTopShift = 39;
constexpr uint32_t kDirectoryPointerShift = 30;
constexpr uint32_t kDirectoryShift = 21;
constexpr uint64_t kAddressMask = 0x000FFFFFFFFFF000ull;
constexpr uint64_t kTableBits = cpu::kPagePresent | cpu::kPageWritable;
constexpr uint64_t kLargePageBits = cpu::kPagePresent | cpu::kPageWritable | cpu::kPageLarge;

uint32_t Bits(const IdentityMapRequest& request) {
  if (request.address_bits < kSmallestAddressBits) return kSmallestAddressBits;
  if (request.address_bits > kLargestAddressBits) return kLargestAddressBits;
  return request.address_bits;
}

uint64_t CountAtShift(uint32_t bits, uint32_t shift) {
  return bits > shift ? uint64_t{1} << (bits - shift) : 1;
}

uint64_t* Table(uint64_t address) { return static_cast<uint64_t*>(hw::PhysicalPointer(address)); }

Result<uint64_t> NewTable(cpu::PageTablePages& pages) {
  const uint64_t address = pages.AllocateZeroedPage();
  if (address == 0 || Table(address) == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  return address;
}

// The 4 KB entry that maps `address`, splitting larger pages on the way.
Result<uint64_t*> PageEntry(cpu::PageTablePages& pages, uint64_t top, uint64_t address,
                            uint64_t mask) {
  uint64_t table = top;
  for (int level = 4;; --level) {
    const uint32_t shift = 12 + 9 * (level - 1);
    const uint64_t index = (address >> shift) & (kEntries - 1);
    uint64_t* entry = Table(table) + index;
    if (level == 1) return entry;
    if ((*entry & cpu::kPagePresent) == 0) return Failure(EFI_NOT_FOUND);
    if ((*entry & cpu::kPageLarge) != 0) {
      TRY(cpu::SplitPage(pages, table + index * sizeof(uint64_t), level, level - 1, mask));
    }
    table = *entry & kAddressMask & ~mask;
  }
}

}  // namespace

uint64_t IdentityMapPages(const IdentityMapRequest& request) {
  const uint32_t bits = Bits(request);
  const uint64_t tops = CountAtShift(bits, kTopShift);
  const uint64_t gigabytes = CountAtShift(bits, kDirectoryPointerShift);
  // A split of the stack's pages takes at most two tables per level it crosses at each end.
  const uint64_t splits = request.no_execute_length != 0 ? 4 : 0;
  return 1 + tops + (request.gigabyte_pages ? 0 : gigabytes) + splits;
}

Result<uint64_t> BuildIdentityMap(cpu::PageTablePages& pages, const IdentityMapRequest& request) {
  const uint32_t bits = Bits(request);
  const uint64_t mask = request.encryption_mask & kAddressMask;
  const uint64_t top = TRY(NewTable(pages));
  const uint64_t tops = CountAtShift(bits, kTopShift);
  const uint64_t gigabytes = CountAtShift(bits, kDirectoryPointerShift);
  for (uint64_t i = 0; i < tops; ++i) {
    const uint64_t pointers = TRY(NewTable(pages));
    Table(top)[i] = pointers | mask | kTableBits;
    const uint64_t count =
        gigabytes - i * kEntries < kEntries ? gigabytes - i * kEntries : kEntries;
    for (uint64_t j = 0; j < count; ++j) {
      const uint64_t gigabyte = (i << kTopShift) | (j << kDirectoryPointerShift);
      if (request.gigabyte_pages) {
        Table(pointers)[j] = gigabyte | mask | kLargePageBits;
        continue;
      }
      const uint64_t directory = TRY(NewTable(pages));
      Table(pointers)[j] = directory | mask | kTableBits;
      for (uint64_t k = 0; k < kEntries; ++k) {
        Table(directory)[k] = (gigabyte + (k << kDirectoryShift)) | mask | kLargePageBits;
      }
    }
  }
  const uint64_t end = request.no_execute_base + request.no_execute_length;
  for (uint64_t page = request.no_execute_base & ~EFI_PAGE_MASK; page < end;
       page += EFI_PAGE_SIZE) {
    uint64_t* entry = TRY(PageEntry(pages, top, page, mask));
    *entry |= cpu::kPageNoExecute;
  }
  return top;
}

}  // namespace dxe_ipl
