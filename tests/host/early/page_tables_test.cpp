// The identity map and not-present marking, walked in simulated RAM.
#include "cpu/lib/page_tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/sim/machine.h"

namespace {

// Builds identity page tables in simulated RAM and walks them from CR3 the way the processor does.
// Paging supplies the RAM, the CPUID answers and the long-mode state, so it must be built before
// PoolPages hands out table pages from that RAM. Tests build the map first, then mark pages in it,
// and check the entry and level that Translate reaches.
constexpr uint64_t kPool = 0x1000000;
constexpr uint64_t kPoolSize = 0x800000;

class PoolPages final : public cpu::PageTablePages {
 public:
  explicit PoolPages(sim::Machine& machine, uint64_t limit = kPoolSize / 4096)
      : machine_(machine), limit_(limit) {}
  uint64_t AllocateZeroedPage() override {
    // Zero means that the pool is exhausted. A limit of 0 lets a test fail the very first
    // allocation.
    if (used == limit_) return 0;
    const uint64_t page = kPool + used++ * 4096;
    std::memset(machine_.RamPointer(page, 4096), 0, 4096);
    return page;
  }
  // Counts the pages handed out, which tells a test how many tables a map took.
  uint64_t used = 0;

 private:
  sim::Machine& machine_;
  uint64_t limit_;
};

struct Paging {
  explicit Paging(bool long_mode, uint32_t address_bits = 36, bool gigabyte_pages = false) {
    machine->AddRam(kPool, kPoolSize);
    // Bit 10 of EFER says that long mode is active; Translate takes a nonzero value as four levels
    // instead of three.
    if (long_mode) machine->msrs[0xC0000080] = 1u << 10;
    // Captures by value, because the callback outlives the constructor's parameters.
    machine->cpuid = [=](uint32_t leaf, uint32_t) -> hw::CpuidResult {
      if (leaf == 0x80000000) return {0x80000008, 0, 0, 0};
      if (leaf == 0x80000001) return {0, 0, 0, gigabyte_pages ? 1u << 26 : 0};
      if (leaf == 0x80000008) return {address_bits, 0, 0, 0};
      return {};
    };
  }
  uint64_t Entry(uint64_t table, uint64_t index) {
    uint64_t entry;
    std::memcpy(&entry, machine->RamPointer(table + 8 * index, 8), 8);
    return entry;
  }
  // The entry that maps `address`, and its level.
  std::pair<uint64_t, int> Translate(uint64_t address) {
    const bool four = machine->msrs[0xC0000080] != 0;
    uint64_t table = machine->cr3 & 0x000FFFFFFFFFF000ull;
    for (int level = four ? 4 : 3;; --level) {
      // Each level takes nine bits, starting at bit 12, 21, 30 or 39. With three levels,
      // 0xC0312345 uses entry 3 of the top table and then entry 1.
      const uint64_t entry = Entry(table, (address >> (12 + 9 * (level - 1))) & 511);
      // Level 1 is tested first because bit 7 of a level 1 entry does not mean a large page.
      if (level == 1 || (entry & cpu::kPageLarge) || !(entry & cpu::kPagePresent)) {
        return {entry, level};
      }
      table = entry & 0x00007FFFFFFFF000ull;  // without the encryption bit
    }
  }
  sim::ScopedMachine machine;
};

TEST(PageTables, PaeMapHasFourTopEntriesOf2MbPages) {
  Paging paging(/*long_mode=*/false, 40);
  PoolPages pages(*paging.machine);
  ASSERT_TRUE(cpu::BuildIdentityMap(pages, 0).has_value());
  // One top table and four directories, each mapping 1 GB with 512 large pages.
  EXPECT_EQ(pages.used, 1u + 4);
  const uint64_t top = paging.machine->cr3;
  for (int i = 0; i < 4; ++i) {
    // These bits are reserved in the top entries of a PAE map, and loading CR3 with them set would
    // fault.
    EXPECT_EQ(paging.Entry(top, i) & (cpu::kPageWritable | cpu::kPageUser), 0u);
  }
  EXPECT_EQ(paging.Entry(top, 4), 0u);
  const auto [entry, level] = paging.Translate(0xC0312345);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(entry & (0xFFFFF000 | cpu::kPageLarge), 0xC0200000u | cpu::kPageLarge);
  // Paging, bit 31 of CR0, and PAE, bit 5 of CR4, must both be on.
  EXPECT_NE(paging.machine->cr0 & (uintptr_t{1} << 31), 0u);
  EXPECT_NE(paging.machine->cr4 & (1u << 5), 0u);
}

TEST(PageTables, FourLevelsWithANarrowAddressSpaceStillMapIt) {
  Paging paging(/*long_mode=*/true, 36, /*gigabyte_pages=*/true);
  PoolPages pages(*paging.machine);
  ASSERT_TRUE(cpu::BuildIdentityMap(pages, uint64_t{1} << 47).has_value());
  // 36 bits are 64 GB, so 64 entries of 1 GB fit in one table below the top one.
  EXPECT_EQ(pages.used, 2u);
  const auto [entry, level] = paging.Translate(0x7C0000000);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(entry & 0x00007FFFC0000000ull, 0x7C0000000u);
  EXPECT_NE(entry & (uint64_t{1} << 47), 0u);  // the encryption mask
}

TEST(PageTables, MarkingOnePageSplitsItsLargePage) {
  Paging paging(/*long_mode=*/true, 39);
  PoolPages pages(*paging.machine);
  ASSERT_TRUE(cpu::BuildIdentityMap(pages, 0).has_value());
  ASSERT_TRUE(cpu::MarkPagesNotPresent(pages, 0x820000, 0x1000, 0).has_value());
  EXPECT_EQ(paging.Translate(0x820000).first & cpu::kPagePresent, 0u);
  // The page lay in the 2 MB page at 0x800000. The other 511 small pages must still map to
  // themselves.
  for (uint64_t page = 0x800000; page < 0xA00000; page += 0x1000) {
    if (page == 0x820000) continue;
    const auto [entry, level] = paging.Translate(page);
    ASSERT_EQ(level, 1);
    ASSERT_EQ(entry & (0xFFFFF000 | cpu::kPagePresent), page | cpu::kPagePresent);
  }
}

TEST(PageTables, MarkingChecksItsRange) {
  Paging paging(/*long_mode=*/true, 39);
  PoolPages pages(*paging.machine);
  ASSERT_TRUE(cpu::BuildIdentityMap(pages, 0).has_value());
  const uint64_t gb4 = uint64_t{1} << 32;
  EXPECT_EQ(cpu::MarkPagesNotPresent(pages, 0, 0, 0).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cpu::MarkPagesNotPresent(pages, 0x800, 0x1000, 0).error(), EFI_INVALID_PARAMETER);
  // Only ranges that end at or below 4 GB are accepted, so the last page before it still succeeds
  // further down.
  EXPECT_EQ(cpu::MarkPagesNotPresent(pages, gb4 - 0x1000, 0x2000, 0).error(), EFI_UNSUPPORTED);
  EXPECT_EQ(cpu::MarkPagesNotPresent(pages, gb4, 0x1000, 0).error(), EFI_UNSUPPORTED);
  EXPECT_TRUE(cpu::MarkPagesNotPresent(pages, gb4 - 0x1000, 0x1000, 0).has_value());
  PoolPages empty(*paging.machine, 0);
  // 0x100000 still lies in a large page, and splitting it needs a new table that this pool cannot
  // give.
  EXPECT_EQ(cpu::MarkPagesNotPresent(empty, 0x100000, 0x1000, 0).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(cpu::SplitPage(pages, paging.machine->cr3, 1, 1, 0).error(), EFI_INVALID_PARAMETER);
  paging.machine->cr3 = 0x123000;  // no RAM there
  EXPECT_EQ(cpu::MarkPagesNotPresent(pages, 0x100000, 0x1000, 0).error(), EFI_UNSUPPORTED);
}

}  // namespace
