#include "cpu/lib/page_tables.h"

#include <cstring>

#include "base/hardware.h"
#include "uefi/system_table.h"

namespace cpu {
namespace {

constexpr uint32_t kEferMsr = 0xC0000080;
constexpr uint64_t kEferLongModeActive = 1u << 10;
constexpr uint32_t kCpuidMaxExtended = 0x80000000;
constexpr uint32_t kCpuidExtendedFeatures = 0x80000001;
constexpr uint32_t kGigabytePages = 1u << 26;  // EDX
constexpr uint32_t kCpuidAddressSizes = 0x80000008;
constexpr uint32_t kDefaultAddressBits = 36;
constexpr uint32_t kLargestAddressBits = 48;
constexpr uintptr_t kCr4Pae = 1u << 5;
constexpr uintptr_t kCr0Paging = uintptr_t{1} << 31;

constexpr uint64_t kFourGigabytes = uint64_t{1} << 32;
constexpr int kEntriesPerTable = 512;
constexpr int kPaeTopEntries = 4;
// The bits of a parent that its children inherit.
constexpr uint64_t kInheritedBits =
    kPagePresent | kPageWritable | kPageUser | kPageAccessed | kPageDirty | kPageNoExecute;

struct PagingLevel {
  uint32_t shift;         // of the address that one entry maps
  uint64_t address_mask;  // of what an entry at this level maps
};
// Indexed by level; level 1 maps 4 KB.
constexpr PagingLevel kLevels[] = {
    {0, 0},
    {12, 0x000FFFFFFFFFF000ull},
    {21, 0x000FFFFFFFE00000ull},
    {30, 0x000FFFFFC0000000ull},
    {39, 0x000FF80000000000ull},
};
constexpr uint64_t kTableAddressMask = 0x000FFFFFFFFFF000ull;

uint64_t LevelSize(int level) { return uint64_t{1} << kLevels[level].shift; }

// A table page by its physical address; null where this build cannot reach it.
uint64_t* TableAt(uint64_t address) {
  if (address > UINTPTR_MAX - EFI_PAGE_SIZE) return nullptr;
  return static_cast<uint64_t*>(hw::PhysicalPointer(address));
}

bool LongModeActive() { return (hw::ReadMsr(kEferMsr) & kEferLongModeActive) != 0; }

uint32_t PhysicalAddressBits() {
  uint32_t bits = kDefaultAddressBits;
  if (hw::Cpuid(kCpuidMaxExtended).eax > 0x80000007) {
    bits = hw::Cpuid(kCpuidAddressSizes).eax & 0xFF;
  }
  return bits > kLargestAddressBits ? kLargestAddressBits : bits;
}

}  // namespace

Result<> SplitPage(PageTablePages& pages, uint64_t entry_address, int level, int target_level,
                   uint64_t encryption_mask) {
  if (level <= 1 || level > 4 || target_level < 1 || target_level >= level) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  uint64_t* entry = TableAt(entry_address & ~EFI_PAGE_MASK);
  if (entry == nullptr) return Failure(EFI_UNSUPPORTED);
  entry += (entry_address & EFI_PAGE_MASK) / sizeof(uint64_t);

  const uint64_t table_address = pages.AllocateZeroedPage();
  uint64_t* table = table_address != 0 ? TableAt(table_address) : nullptr;
  if (table == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  const int child = level - 1;
  const uint64_t mapped = *entry & kLevels[level].address_mask;
  const uint64_t bits = (*entry & kInheritedBits) | (encryption_mask & kLevels[child].address_mask);
  for (int i = 0; i < kEntriesPerTable; ++i) {
    table[i] = (mapped + i * LevelSize(child)) | bits | (child > 1 ? kPageLarge : 0);
  }
  if (child > target_level) {
    for (int i = 0; i < kEntriesPerTable; ++i) {
      TRY(SplitPage(pages, table_address + static_cast<uint64_t>(i) * sizeof(uint64_t), child,
                    target_level, encryption_mask));
    }
  }
  *entry = table_address | (encryption_mask & kTableAddressMask) | kPagePresent | kPageWritable;
  return {};
}

Result<> BuildIdentityMap(PageTablePages& pages, uint64_t encryption_mask) {
  const bool four_levels = LongModeActive();
  const int top = four_levels ? 4 : 3;
  const uint32_t bits = PhysicalAddressBits();
  int largest = 2;
  if (four_levels && (hw::Cpuid(kCpuidExtendedFeatures).edx & kGigabytePages) != 0) largest = 3;

  // A PAE page-directory-pointer table has four entries; with four levels even a narrow
  // address space needs the first entry.
  uint64_t entries = kPaeTopEntries;
  if (four_levels) {
    entries = bits > kLevels[top].shift ? uint64_t{1} << (bits - kLevels[top].shift) : 1;
    if (entries > kEntriesPerTable) entries = kEntriesPerTable;
  }
  const uint64_t table_address = pages.AllocateZeroedPage();
  uint64_t* table = table_address != 0 ? TableAt(table_address) : nullptr;
  if (table == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  for (uint64_t i = 0; i < entries; ++i) {
    table[i] = (encryption_mask & kLevels[top].address_mask) | (i << kLevels[top].shift) |
               kPagePresent | kPageWritable;
    if (top > largest) {
      TRY(SplitPage(pages, table_address + i * sizeof(uint64_t), top, largest, encryption_mask));
    }
    // In PAE mode these bits are reserved in the top-level entries.
    if (!four_levels) table[i] &= ~(kPageWritable | kPageUser);
  }
  hw::WriteCr3(static_cast<uintptr_t>(table_address));
  hw::WriteCr4(hw::ReadCr4() | kCr4Pae);
  hw::WriteCr0(hw::ReadCr0() | kCr0Paging);
  return {};
}

Result<> MarkPagesNotPresent(PageTablePages& pages, uint64_t address, uint64_t length,
                             uint64_t encryption_mask) {
  if (length == 0 || address % EFI_PAGE_SIZE != 0 || length % EFI_PAGE_SIZE != 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (address >= kFourGigabytes || length > kFourGigabytes - address) {
    return Failure(EFI_UNSUPPORTED);
  }
  const int top = LongModeActive() ? 4 : 3;
  for (uint64_t page = address; page < address + length; page += EFI_PAGE_SIZE) {
    uint64_t table_address = hw::ReadCr3() & kTableAddressMask;
    for (int level = top;; --level) {
      uint64_t* table = TableAt(table_address);
      if (table == nullptr) return Failure(EFI_UNSUPPORTED);
      const uint64_t index = (page >> kLevels[level].shift) & (kEntriesPerTable - 1);
      uint64_t& entry = table[index];
      if (level == 1) {
        if (entry == 0) return Failure(EFI_UNSUPPORTED);
        entry &= ~kPagePresent;
        break;
      }
      if ((entry & kPagePresent) == 0) return Failure(EFI_UNSUPPORTED);
      if ((entry & kPageLarge) != 0) {
        TRY(SplitPage(pages, table_address + index * sizeof(uint64_t), level, 1, encryption_mask));
      }
      table_address = entry & kTableAddressMask & ~encryption_mask;
    }
  }
  return {};
}

}  // namespace cpu
