// The page tables the 64-bit DXE phase starts on: every address up to the width maps to itself,
// with the encryption mask, and only the stack's pages are marked non-executable.
#include <gtest/gtest.h>

#include <cstring>

#include "base/hardware.h"
#include "platform/dxe_ipl/page_map.h"
#include "tests/host/sim/machine.h"

namespace {

constexpr uint64_t kTables = 0x100000;
constexpr uint64_t kTablesSize = 0x400000;
constexpr uint64_t kAddressMask = 0x000FFFFFFFFFF000ull;

class Pages final : public cpu::PageTablePages {
 public:
  uint64_t AllocateZeroedPage() override {
    if (used_ * 0x1000 == kTablesSize) return 0;
    const uint64_t page = kTables + used_++ * 0x1000;
    std::memset(hw::PhysicalPointer(page), 0, 0x1000);
    return page;
  }
  uint64_t used_ = 0;
};

struct Mapping {
  bool present;
  uint64_t physical;
  uint64_t bits;  // of the leaf entry
};

// Walks the tables from `top` as the processor would.
Mapping Translate(uint64_t top, uint64_t address, uint64_t mask) {
  uint64_t table = top;
  for (int level = 4; level >= 1; --level) {
    const uint32_t shift = 12 + 9 * (level - 1);
    uint64_t entry;
    std::memcpy(&entry, hw::PhysicalPointer(table + ((address >> shift) & 511) * 8), 8);
    if ((entry & cpu::kPagePresent) == 0) return {false, 0, 0};
    EXPECT_EQ(entry & mask, mask) << "level " << level;
    const uint64_t target = entry & kAddressMask & ~mask;
    if (level == 1 || (entry & cpu::kPageLarge) != 0) {
      const uint64_t offset = address & ((uint64_t{1} << shift) - 1);
      return {true, (target & ~((uint64_t{1} << shift) - 1)) + offset, entry};
    }
    table = target;
  }
  return {false, 0, 0};
}

TEST(DxePageMap, EveryAddressUpToTheWidthMapsToItselfWithTheMask) {
  struct Case {
    uint32_t bits;
    bool gigabytes;
    uint64_t mask;
  };
  for (const Case& c : {Case{36, false, 0}, Case{30, false, 0}, Case{40, true, 0},
                        Case{39, true, uint64_t{1} << 47}, Case{52, true, 0}}) {
    SCOPED_TRACE(testing::Message() << c.bits << (c.gigabytes ? " with 1 GB pages" : ""));
    sim::ScopedMachine machine;
    machine->AddRam(kTables, kTablesSize);
    Pages pages;
    const dxe_ipl::IdentityMapRequest request{c.bits, c.mask, c.gigabytes, 0, 0};
    const auto top = dxe_ipl::BuildIdentityMap(pages, request);
    ASSERT_TRUE(top.has_value());
    EXPECT_LE(pages.used_, dxe_ipl::IdentityMapPages(request));
    const uint32_t width = c.bits < 36 ? 36 : c.bits > 48 ? 48 : c.bits;
    const uint64_t end = uint64_t{1} << width;
    for (uint64_t address :
         {uint64_t{0}, uint64_t{0x1234567}, uint64_t{0xFEE00000}, end / 2 + 0x3000, end - 1}) {
      const Mapping mapping = Translate(*top, address, c.mask);
      ASSERT_TRUE(mapping.present) << std::hex << address;
      EXPECT_EQ(mapping.physical, address);
      EXPECT_EQ(mapping.bits & cpu::kPageNoExecute, 0u);
      EXPECT_NE(mapping.bits & cpu::kPageWritable, 0u);
    }
    // Four levels index 48 bits: past a narrower width nothing is mapped.
    if (width < 48) EXPECT_FALSE(Translate(*top, end, c.mask).present);
  }
}

TEST(DxePageMap, OnlyTheStacksPagesAreNotExecutable) {
  for (bool gigabytes : {false, true}) {
    sim::ScopedMachine machine;
    machine->AddRam(kTables, kTablesSize);
    Pages pages;
    // A stack that straddles a 2 MB boundary.
    constexpr uint64_t kStack = 0x7FF0000;
    constexpr uint64_t kStackSize = 0x20000;
    const dxe_ipl::IdentityMapRequest request{36, 0, gigabytes, kStack, kStackSize};
    const auto top = dxe_ipl::BuildIdentityMap(pages, request);
    ASSERT_TRUE(top.has_value());
    EXPECT_LE(pages.used_, dxe_ipl::IdentityMapPages(request));
    for (uint64_t address = kStack - 0x2000; address < kStack + kStackSize + 0x2000;
         address += 0x1000) {
      const Mapping mapping = Translate(*top, address, 0);
      ASSERT_TRUE(mapping.present);
      EXPECT_EQ(mapping.physical, address);
      const bool in_stack = address >= kStack && address < kStack + kStackSize;
      EXPECT_EQ((mapping.bits & cpu::kPageNoExecute) != 0, in_stack) << std::hex << address;
    }
  }
}

TEST(DxePageMap, TooFewPagesFailsCleanly) {
  sim::ScopedMachine machine;
  machine->AddRam(kTables, kTablesSize);
  Pages pages;
  pages.used_ = kTablesSize / 0x1000 - 3;
  EXPECT_EQ(dxe_ipl::BuildIdentityMap(pages, {36, 0, false, 0, 0}).error(), EFI_OUT_OF_RESOURCES);
}

}  // namespace
