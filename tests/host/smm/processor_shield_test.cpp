// What the SMM processor driver derives before it lays anything out, and its page table: the
// spin-lock slot size, the SMRAM range the range registers cover and their values, the save-state
// width and the tiles by processor identity, the default save state's relocation, the table's
// identity map, guard pages, attribute changes with their splits, the table made read-only over
// its own pages, and the cause and the image the page-fault handler names. The table and the save
// state live in simulated RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/hardware.h"
#include "cpu/processor_shield/fault_cause.h"
#include "cpu/processor_shield/page_table.h"
#include "cpu/processor_shield/relocation.h"
#include "cpu/processor_shield/smm_layout.h"
#include "pei/lib/mtrr.h"
#include "tests/host/sim/machine.h"

namespace {

using shield::kMemoryRo;
using shield::kMemoryRp;
using shield::kMemoryXp;

constexpr UINT64 kPage = 0x1000;
constexpr UINT64 kLargePage = 0x200000;

TEST(SpinLockSlotSize, IsTheCacheLineOrTwiceItOnEarlyFamily15AndNeverBelow32) {
  struct Case {
    UINT32 eax;
    UINT32 ebx;
    UINT32 expected;
  };
  const Case cases[] = {
      {0x000306A9, 8 << 8, 64},   // family 6: one 64-byte line
      {0x00000F29, 8 << 8, 128},  // family 15, model 2: lines come in pairs
      {0x00000F69, 8 << 8, 128},  // model 6 too
      {0x00000F59, 8 << 8, 64},   // but not model 5
      {0x00010F29, 8 << 8, 64},   // extended model 1: model 0x12
      {0x000306A9, 2 << 8, 32},   // a 16-byte line still gets 32
      {0x000306A9, 0, 32},        // no line size at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shield::SpinLockSlotSize({c.eax, c.ebx, 0, 0}), c.expected) << std::hex << c.eax;
  }
}

EFI_SMRAM_DESCRIPTOR Descriptor(UINT64 start, UINT64 size, UINT64 state = EFI_MMRAM_CLOSED) {
  return {start, start, size, state};
}

TEST(SmrrRange, TheLargestUsableRangeGrowsByItsNeighbours) {
  constexpr UINT64 kTseg = 0x0F000000;
  struct Case {
    const char* name;
    std::vector<EFI_SMRAM_DESCRIPTOR> descriptors;
    shield::SmrrRange expected;
  };
  const Case cases[] = {
      {"the resume page at the start of TSEG, allocated, is taken in as a neighbour",
       {Descriptor(kTseg, kPage, EFI_MMRAM_CLOSED | EFI_ALLOCATED),
        Descriptor(kTseg + kPage, 0x1000000 - kPage)},
       {kTseg, 0x1000000}},
      {"neighbours on both sides",
       {Descriptor(0x800000, 0x100000), Descriptor(0x900000, 0x400000),
        Descriptor(0xD00000, 0x300000)},
       {0x800000, 0x800000}},
      {"below 1 MB, too small, untested or past 4 GB never qualify",
       {Descriptor(0x30000, 0x10000), Descriptor(0x2000000, 0x3E000),
        Descriptor(0x3000000, 0x100000, EFI_NEEDS_TESTING), Descriptor(0xFFF00000, 0x200000)},
       {0x2000000, 0}},
      {"a later one of equal size wins",
       {Descriptor(0x2000000, 0x40000), Descriptor(0x4000000, 0x40000)},
       {0x4000000, 0x40000}},
      {"none", {}, {0, 0}},
  };
  for (const Case& c : cases) {
    const shield::SmrrRange range = shield::ChooseSmrrRange(c.descriptors);
    EXPECT_EQ(range.size, c.expected.size) << c.name;
    if (c.expected.size != 0) EXPECT_EQ(range.base, c.expected.base) << c.name;
  }
}

TEST(SmrrRegisters, AreWrittenOnceWhereTheProcessorHasThemAndTheRangeFits) {
  sim::ScopedMachine machine;
  machine->msrs[pei::kMtrrCapabilityMsr] = 0x508;  // no SMRR, as the emulator has it
  EXPECT_EQ(shield::SmrrRegistersFor({0x0F000000, 0x1000000}).mask, 0u);

  machine->msrs[pei::kMtrrCapabilityMsr] = 0x508 | shield::kMtrrCapabilitySmrr;
  EXPECT_EQ(shield::SmrrRegistersFor({0x0F000000, 0xC00000}).mask, 0u);   // not a power of two
  EXPECT_EQ(shield::SmrrRegistersFor({0x0F800000, 0x1000000}).mask, 0u);  // not aligned
  EXPECT_EQ(shield::SmrrRegistersFor({0, 0}).mask, 0u);
  const shield::SmrrRegisters registers = shield::SmrrRegistersFor({0x0F000000, 0x1000000});
  EXPECT_EQ(registers.base, 0x0F000006u);  // write-back
  EXPECT_EQ(registers.mask, 0xFF000800u);  // valid

  shield::ProgramSmrr(registers);
  EXPECT_EQ(machine->msrs[shield::kSmrrPhysBaseMsr], 0x0F000006u);
  EXPECT_EQ(machine->msrs[shield::kSmrrPhysMaskMsr], 0xFF000800u);
  // A processor that has them keeps what it has; one that lost them in a reset gets them again.
  machine->msrs[shield::kSmrrPhysBaseMsr] = 0x12340006;
  shield::ProgramSmrr(registers);
  EXPECT_EQ(machine->msrs[shield::kSmrrPhysBaseMsr], 0x12340006u);
  machine->msrs[shield::kSmrrPhysMaskMsr] = 0;
  shield::ProgramSmrr(registers);
  EXPECT_EQ(machine->msrs[shield::kSmrrPhysBaseMsr], 0x0F000006u);
  // Nothing is written where they cannot be used.
  machine->msrs.erase(shield::kSmrrPhysBaseMsr);
  machine->msrs[shield::kSmrrPhysMaskMsr] = 0;
  shield::ProgramSmrr({0, 0});
  EXPECT_EQ(machine->msrs.count(shield::kSmrrPhysBaseMsr), 0u);
}

// Table pages from simulated RAM at 16 MB, upwards, or downwards from `top`.
class Pages final : public cpu::PageTablePages {
 public:
  explicit Pages(sim::Machine& machine, uint64_t top = 0) : top_(top) {
    machine.AddRam(kBase - kSize, 2 * kSize);
  }
  uint64_t AllocateZeroedPage() override {
    if (used_ * kPage == kSize) return 0;
    const uint64_t page = top_ != 0 ? top_ - ++used_ * kPage : kBase + used_++ * kPage;
    std::memset(hw::PhysicalPointer(page), 0, kPage);
    return page;
  }
  // The pages handed out so far.
  uint64_t Low() const { return top_ != 0 ? top_ - used_ * kPage : kBase; }
  uint64_t High() const { return top_ != 0 ? top_ : kBase + used_ * kPage; }
  static constexpr uint64_t kBase = 0x1000000;
  static constexpr uint64_t kSize = 0x100000;
  uint64_t top_;
  uint64_t used_ = 0;
};

// Stacks for three slots of 0x6000 bytes, each with its guard page 4 KB in, across a 2 MB line.
constexpr UINT64 kStacks = 0x3FF000;
constexpr UINT64 kStride = 0x6000;
constexpr UINT64 kGuard = 0x1000;

UINT64 AttributesOf(const shield::SmmPageTable& table, UINT64 base, UINT64 length = kPage) {
  UINT64 attributes = ~UINT64{0};
  EXPECT_EQ(table.Attributes(base, length, attributes), EFI_SUCCESS) << std::hex << base;
  return attributes;
}

TEST(SmmPageTable, MapsTheLow4GbWithAGuardPageUnderEveryStack) {
  sim::ScopedMachine machine;
  Pages pages(*machine);
  auto table = shield::SmmPageTable::Build(pages, {kStacks, 3, kStride, kGuard, true});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(AttributesOf(*table, 0, 0x400000 - kLargePage), 0u);
  EXPECT_EQ(AttributesOf(*table, 0xFFE00000, kLargePage), 0u);
  for (UINT64 slot = 0; slot < 3; ++slot) {
    const UINT64 area = kStacks + slot * kStride;
    EXPECT_EQ(AttributesOf(*table, area), 0u);
    EXPECT_EQ(AttributesOf(*table, area + kGuard), kMemoryRp | kMemoryRo);  // an empty entry
    EXPECT_EQ(AttributesOf(*table, area + kGuard + kPage, 4 * kPage), 0u);
  }
  UINT64 attributes = 0;
  EXPECT_EQ(table->Attributes(kStacks, 3 * kStride, attributes), EFI_NO_MAPPING);
  EXPECT_EQ(table->Attributes(0, kPage - 1, attributes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table->Attributes(0xFFFFF000, 2 * kPage, attributes), EFI_UNSUPPORTED);
}

TEST(SmmPageTable, AChangeInsideALargePageSplitsItAndLeavesTheNeighboursAlone) {
  sim::ScopedMachine machine;
  Pages pages(*machine);
  auto table = *shield::SmmPageTable::Build(pages, {kStacks, 1, kStride, kGuard, true});
  const UINT64 used = pages.used_;
  bool changed = false;
  EXPECT_EQ(table.Change(0x40001000, kPage, kMemoryRo | kMemoryXp, true, changed), EFI_SUCCESS);
  EXPECT_TRUE(changed);
  EXPECT_EQ(pages.used_, used + 1);
  EXPECT_EQ(AttributesOf(table, 0x40001000), kMemoryRo | kMemoryXp);
  EXPECT_EQ(AttributesOf(table, 0x40000000), 0u);
  EXPECT_EQ(AttributesOf(table, 0x40002000, kLargePage - 2 * kPage), 0u);
  UINT64 attributes = 0;
  EXPECT_EQ(table.Attributes(0x40000000, 2 * kPage, attributes), EFI_NO_MAPPING);

  // A whole large page changes without a split; the same change again changes nothing.
  EXPECT_EQ(table.Change(0x80000000, kLargePage, kMemoryRp, true, changed), EFI_SUCCESS);
  EXPECT_EQ(pages.used_, used + 1);
  EXPECT_EQ(AttributesOf(table, 0x80000000, kLargePage), kMemoryRp);
  changed = false;
  EXPECT_EQ(table.Change(0x80000000, kLargePage, kMemoryRp, true, changed), EFI_SUCCESS);
  EXPECT_FALSE(changed);
  EXPECT_EQ(table.Change(0x80000000, kLargePage, kMemoryRp, false, changed), EFI_SUCCESS);
  EXPECT_EQ(AttributesOf(table, 0x80000000, kLargePage), 0u);

  EXPECT_EQ(table.Change(0xFFFFF000, 2 * kPage, kMemoryRo, true, changed), EFI_UNSUPPORTED);
  EXPECT_EQ(table.Change(0x1000, 0x800, kMemoryRo, true, changed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table.Change(0x1000, 0, kMemoryRo, true, changed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table.Change(0x1000, kPage, 0x8, true, changed), EFI_INVALID_PARAMETER);
}

TEST(SmmPageTable, WithoutExecuteDisableNoPageBecomesNotExecutable) {
  sim::ScopedMachine machine;
  Pages pages(*machine);
  auto table = *shield::SmmPageTable::Build(pages, {kStacks, 1, kStride, kGuard, false});
  bool changed = false;
  EXPECT_EQ(table.Change(0x40000000, kLargePage, kMemoryXp, true, changed), EFI_SUCCESS);
  EXPECT_FALSE(changed);
  EXPECT_EQ(AttributesOf(table, 0x40000000, kLargePage), 0u);
}

TEST(SmmPageTable, BecomesReadOnlyOverEveryPageThatHoldsIt) {
  // Upwards, every page lies in one large page. Downwards across the 16 MB line, the table of a
  // later directory entry lies in a large page that an earlier entry maps, so marking it splits
  // that page only after the walk has passed its entry, and the new table needs another pass.
  for (const uint64_t top : {uint64_t{0}, Pages::kBase + 7 * kPage}) {
    SCOPED_TRACE(top);
    sim::ScopedMachine machine;
    Pages pages(*machine, top);
    auto table = *shield::SmmPageTable::Build(pages, {kStacks, 3, kStride, kGuard, true});
    bool changed = false;
    ASSERT_EQ(table.Change(0x40001000, kPage, kMemoryRo, true, changed), EFI_SUCCESS);
    ASSERT_TRUE(table.MakeItselfReadOnly().has_value());
    for (UINT64 page = pages.Low(); page < pages.High(); page += kPage) {
      EXPECT_EQ(AttributesOf(table, page), kMemoryRo) << std::hex << page;
    }
    EXPECT_EQ(AttributesOf(table, pages.High()), 0u);
    EXPECT_EQ(AttributesOf(table, pages.Low() - kPage), 0u);
    EXPECT_EQ(AttributesOf(table, 0x40001000), kMemoryRo);
    EXPECT_EQ(AttributesOf(table, kStacks + kGuard), kMemoryRp | kMemoryRo);
  }
}

// The entry that maps `address`: a 2 MB page's or a 4 KB page's; with `level` 2 the page
// directory's entry, whatever it points at.
UINT64 EntryOf(const shield::SmmPageTable& table, UINT64 address, UINT64 encryption_mask = 0,
               int level = 1) {
  const UINT64 kAddress = 0x000FFFFFFFFFF000ull & ~encryption_mask;
  const UINT64 directory = hw::Read64(table.Root() + (address >> 30) * 8) & kAddress;
  const UINT64 pde = hw::Read64(directory + ((address >> 21) & 511) * 8);
  if ((pde & cpu::kPageLarge) != 0 || level == 2) return pde;
  return hw::Read64((pde & kAddress) + ((address >> 12) & 511) * 8);
}

TEST(SmmPageTable, EveryEntryCarriesTheEncryptionBitWhichNoWalkTakesForAnAddress) {
  constexpr UINT64 kCBit = UINT64{1} << 47;
  // Only address bits 30-51 can be the encryption bit: the others are dropped.
  constexpr UINT64 kMask = kCBit | (UINT64{1} << 52) | (UINT64{1} << 29);
  constexpr UINT64 kOthers = kMask & ~kCBit;
  sim::ScopedMachine machine;
  Pages pages(*machine);
  auto table = *shield::SmmPageTable::Build(pages, {kStacks, 3, kStride, kGuard, true, kMask});
  for (UINT64 directory = 0; directory < 4; ++directory) {
    const UINT64 pdpte = hw::Read64(table.Root() + directory * 8);
    EXPECT_EQ(pdpte & (kMask | 0xFFF), kCBit | cpu::kPagePresent) << directory;
  }
  // Large pages, a directory entry that points at a table, and the 4 KB pages in that table.
  for (const UINT64 address : {UINT64{0}, UINT64{0x40000000}, UINT64{0xFFE00000}}) {
    EXPECT_EQ(EntryOf(table, address, kCBit), address | kCBit | 0xE7) << std::hex << address;
  }
  EXPECT_EQ(EntryOf(table, kStacks, kCBit, 2) & kMask, kCBit);
  EXPECT_EQ(EntryOf(table, kStacks, kCBit), kStacks | kCBit | 0x67);
  EXPECT_EQ(AttributesOf(table, kStacks + kGuard), kMemoryRp | kMemoryRo);
  EXPECT_EQ(AttributesOf(table, kStacks + kGuard + kPage), 0u);

  // A split passes the bit on to the new pages, whose addresses stay those of the large page.
  bool changed = false;
  ASSERT_EQ(table.Change(0x40001000, kPage, kMemoryRo, true, changed), EFI_SUCCESS);
  EXPECT_EQ(EntryOf(table, 0x40000000, kCBit), 0x40000000 | kCBit | 0x67);
  EXPECT_EQ(EntryOf(table, 0x40001000, kCBit) & ~UINT64{0xFFF}, 0x40001000 | kCBit);
  EXPECT_EQ(AttributesOf(table, 0x40001000), kMemoryRo);
  ASSERT_TRUE(table.MakeItselfReadOnly().has_value());
  EXPECT_EQ(AttributesOf(table, table.Root()), kMemoryRo);
  EXPECT_EQ(EntryOf(table, 0x40000000, kCBit, 2) & kOthers, 0u);
}

TEST(SmmPageTable, ReadOnlyPagesLoseDirtyOrForAnotherCr3BecomeSupervisorPagesWithDirty) {
  constexpr UINT64 kBits = cpu::kPageWritable | cpu::kPageUser | cpu::kPageDirty;
  struct Case {
    shield::SmmPageTable::Use use;
    UINT64 read_only;  // the three bits of a read-only page
  };
  const Case cases[] = {
      {shield::SmmPageTable::Use::kSmm, cpu::kPageUser},
      {shield::SmmPageTable::Use::kOtherCr3, cpu::kPageDirty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.use));
    sim::ScopedMachine machine;
    Pages pages(*machine);
    auto table = *shield::SmmPageTable::Build(pages, {kStacks, 1, kStride, kGuard, true, 0, c.use});
    bool changed = false;
    ASSERT_EQ(table.Change(0x40001000, kPage, kMemoryRo, true, changed), EFI_SUCCESS);
    ASSERT_EQ(table.Change(0x80000000, kLargePage, kMemoryRo, true, changed), EFI_SUCCESS);
    EXPECT_EQ(EntryOf(table, 0x40001000) & kBits, c.read_only);
    EXPECT_EQ(EntryOf(table, 0x80000000) & kBits, c.read_only);
    EXPECT_NE(EntryOf(table, 0x80000000) & cpu::kPageLarge, 0u);
    // The neighbours of the split keep their bits.
    EXPECT_EQ(EntryOf(table, 0x40000000) & kBits, kBits);
    EXPECT_EQ(EntryOf(table, 0x40002000) & kBits, kBits);
    // Writable again: only the writable bit comes back.
    ASSERT_EQ(table.Change(0x40001000, kPage, kMemoryRo, false, changed), EFI_SUCCESS);
    EXPECT_EQ(EntryOf(table, 0x40001000) & kBits, c.read_only | cpu::kPageWritable);
  }
}

TEST(FaultCause, IsTheOwnGuardPageOrSmramOrTheFirstCapturedKindThatHoldsTheAddress) {
  constexpr shield::SmrrRange kSmrr = {0x07000000, 0x01000000};
  constexpr shield::SmramRange kSmram[] = {
      {0x07000000, 0x1000}, {0x07001000, 0x00FFF000}, {0x30000, 0x10000}};
  constexpr UINT64 kOwnGuard = 0x07400000 + kStride + kGuard;  // slot 1's
  using shield::CapturedKind;
  using shield::FaultCause;
  // A boot-services range with an untested and a read-only runtime range inside it, out of order.
  constexpr shield::CapturedRange kCaptured[] = {
      {0x00800000, 0x00100000, CapturedKind::kUntested},
      {0x00100000, 0x01000000, CapturedKind::kNotPresentClass},
      {0x00900000, 0x00001000, CapturedKind::kReadOnlyRuntime},
      {0x7F000000, 0x00010000, CapturedKind::kReadOnlyRuntime},
      {0x7E000000, 0x00010000, CapturedKind::kUntested},
  };
  constexpr UINT32 kRead = 0x0, kWrite = 0x3, kFetch = 0x11;
  struct Case {
    const char* name;
    UINT64 address;
    UINT32 error_code;
    FaultCause expected;
  };
  const Case cases[] = {
      {"the own guard page, first byte", kOwnGuard, kWrite, FaultCause::kStackOverflow},
      {"the own guard page, last byte", kOwnGuard + kPage - 1, kWrite, FaultCause::kStackOverflow},
      {"slot 0's guard page", kOwnGuard - kStride, kWrite, FaultCause::kInSmram},
      {"slot 2's guard page", kOwnGuard + kStride, kRead, FaultCause::kInSmram},
      {"just above the own guard page", kOwnGuard + kPage, kWrite, FaultCause::kInSmram},
      {"SMRAM code run", 0x07100000, kFetch, FaultCause::kInSmram},
      {"SMRAM outside the SMRR range", 0x30000, kFetch, FaultCause::kInSmram},
      {"code run outside SMRAM", 0x00100000, kFetch, FaultCause::kCodeOutsideSmram},
      {"boot-services memory", 0x00100000, kRead, FaultCause::kNotPresentClass},
      {"the map's class wins over an untested range", 0x00800000, kRead,
       FaultCause::kNotPresentClass},
      {"and over read-only runtime memory", 0x00900000, kWrite, FaultCause::kNotPresentClass},
      {"untested memory", 0x7E00FFFF, kRead, FaultCause::kUntested},
      {"read-only runtime memory", 0x7F000000, kWrite, FaultCause::kReadOnlyRuntime},
      {"just past a range", 0x7F010000, kWrite, FaultCause::kOutsideSmram},
  };
  for (const Case& c : cases) {
    const shield::FaultSite site = {c.address, c.error_code, kOwnGuard, 0};
    EXPECT_EQ(shield::CauseOfFault(site, kSmrr, kSmram, kCaptured), c.expected) << c.name;
    // Without a range for the SMRR registers SMRAM is still SMRAM, and an overflow is one.
    EXPECT_EQ(shield::CauseOfFault(site, {0, 0}, kSmram, kCaptured), c.expected) << c.name;
  }
  EXPECT_STREQ(shield::FaultCauseLine(FaultCause::kStackOverflow), "SMM stack overflow!\n");
}

TEST(FaultCause, TheReportNamesTheImageAtAFetchedAddressElseAtTheInstruction) {
  using shield::FaultCause;
  constexpr UINT64 kOwnGuard = 0x07401000;
  // An instruction that starts 2 bytes below a page it may not run faults on that page.
  const shield::FaultSite fetch = {0x00101000, 0x11, kOwnGuard, 0x00100FFE};
  EXPECT_EQ(shield::ImageToReport(fetch, FaultCause::kCodeOutsideSmram), 0x00101000u);
  EXPECT_EQ(shield::ImageToReport(fetch, FaultCause::kInSmram), 0x00101000u);
  const shield::FaultSite write = {0x07100000, 0x3, kOwnGuard, 0x07080000};
  EXPECT_EQ(shield::ImageToReport(write, FaultCause::kInSmram), 0x07080000u);
  EXPECT_EQ(shield::ImageToReport(write, FaultCause::kNotPresentClass), 0x07080000u);
  const shield::FaultSite overflow = {kOwnGuard + 0xFFC, 0x3, kOwnGuard, 0x07080000};
  EXPECT_EQ(shield::ImageToReport(overflow, FaultCause::kStackOverflow), std::nullopt);
}

// A processor that reports `eax` in CPUID leaf 1 and `edx` in leaf 0x80000001.
void SimulateProcessor(sim::Machine& machine, UINT32 eax, UINT32 edx = 0) {
  machine.cpuid = [eax, edx](uint32_t leaf, uint32_t) -> hw::CpuidResult {
    if (leaf == 1) return {eax, 8 << 8, 0, 0};
    if (leaf == 0x80000000) return {0x80000008, 0, 0, 0};
    if (leaf == 0x80000001) return {0, 0, 0, edx};
    return {0, 0, 0, 0};
  };
}

TEST(SaveStateWidth, Is64WithLongModeOrOnThreeModelsOfFamily6) {
  struct Case {
    UINT32 eax;
    UINT32 edx;
    UINT32 expected;
  };
  constexpr UINT32 kLongMode = 1u << 29;
  const Case cases[] = {
      {0x000306A9, kLongMode, 64},  // any processor with long mode
      {0x000006F2, 0, 64},          // family 6, model 0x0F
      {0x00010676, 0, 64},          // model 0x17: the extended model counts
      {0x000106C2, 0, 64},          // model 0x1C
      {0x00000676, 0, 32},          // model 7 without the extended model
      {0x000106A5, 0, 32},          // model 0x1A
      {0x00000F4A, 0, 32},          // family 15 without long mode
      {0x00000543, 0, 32},          // family 5
  };
  for (const Case& c : cases) {
    sim::ScopedMachine machine;
    SimulateProcessor(*machine, c.eax, c.edx);
    EXPECT_EQ(shield::SaveStateWidth(), c.expected) << std::hex << c.eax;
  }
}

// SMRAM pages handed out at a given address, with what is given back.
class FakeTilePages final : public shield::TilePages {
 public:
  explicit FakeTilePages(UINT64 base) : base_(base) {}
  Result<UINT64> Allocate(UINT64 pages) override {
    allocated = pages;
    return base_;
  }
  void Free(UINT64 base, UINT64 pages) override { freed.push_back({base, pages}); }
  UINT64 allocated = 0;
  std::vector<std::pair<UINT64, UINT64>> freed;

 private:
  UINT64 base_;
};

TEST(SmramTiles, FamilyFourAndFiveGetThemAlignedTo32KbAndGiveBackTheRest) {
  using Freed = std::vector<std::pair<UINT64, UINT64>>;
  struct Case {
    const char* name;
    UINT32 eax;
    UINT64 base;
    UINT64 allocated;
    UINT64 start;
    Freed freed;
  };
  // 4 slots: 32 KB for the first entry code and save state, then 8 KB for each further slot.
  constexpr UINT64 kPages = (0x8000 + 3 * 0x2000) / kPage;
  const Case cases[] = {
      {"family 6 takes the pages as they come", 0x000306A9, 0x07F05000, kPages, 0x07F05000, {}},
      {"family 5, unaligned",
       0x00000543,
       0x07F05000,
       kPages + 8,
       0x07F08000,
       {{0x07F05000, 3}, {0x07F08000 + kPages * kPage, 5}}},
      {"family 4, aligned already",
       0x00000480,
       0x07F00000,
       kPages + 8,
       0x07F00000,
       {{0x07F00000 + kPages * kPage, 8}}},
      {"family 5, one page short of the line",
       0x00000543,
       0x07F07000,
       kPages + 8,
       0x07F08000,
       {{0x07F07000, 1}, {0x07F08000 + kPages * kPage, 7}}},
  };
  for (const Case& c : cases) {
    sim::ScopedMachine machine;
    SimulateProcessor(*machine, c.eax);
    FakeTilePages pages(c.base);
    const auto start = shield::AllocateTiles(pages, 4);
    ASSERT_TRUE(start.has_value()) << c.name;
    EXPECT_EQ(*start, c.start) << c.name;
    EXPECT_EQ(pages.allocated, c.allocated) << c.name;
    EXPECT_EQ(pages.freed, c.freed) << c.name;
  }
}

TEST(SmbaseRelocation, WritesTheSmbaseAndRedirectsTheReturnWhereTheMapAndTheWidthSay) {
  constexpr UINT32 kStub = 0x07A01234;
  // Bit 16 set: in the 64-bit map it lies at 0x3FF02, the other maps' auto-halt word.
  constexpr UINT32 kSmbase = 0x07A10000;
  constexpr UINT64 kRevision = 0x3FEFC, kSmbase64 = 0x3FF00, kSmbase32 = 0x3FEF8;
  constexpr UINT64 kRip64 = 0x3FF78, kEip32 = 0x3FFF0, kOlderRip64 = 0x3FFD8;
  constexpr UINT64 kAutoHalt64 = 0x3FEC9, kAutoHalt32 = 0x3FF02;
  struct Case {
    const char* name;
    UINT32 revision;
    UINT64 rip64, eip32, older_rip64;  // as the processor left them
    UINT32 width;
    UINT32 resume;         // expected
    UINT64 redirected_at;  // where the stub must stand
    UINT64 auto_halt;      // the auto-halt field that must lose bit 0
  };
  const Case cases[] = {
      {"64-bit map", 0x30064, 0x000FFF10, 0, 0, 64, 0x000FFF10, kRip64, kAutoHalt64},
      // The map's own fields whatever the width; 0x3FF02 is left alone, it is the SMBASE's.
      {"64-bit map, a RIP of 0", 0x30064, 0, 0x000FFF30, 0x000FFF50, 32, 0, kRip64, kAutoHalt64},
      {"32-bit map", 0x30000, 0, 0x000FFF20, 0, 32, 0x000FFF20, kEip32, kAutoHalt32},
      {"32-bit map, an EIP of 0", 0x30000, 0x000FFF60, 0, 0x000FFF70, 32, 0, kEip32, kAutoHalt32},
      {"older 64-bit map", 0x30000, 0x000FFF60, 0, 0x000FFF40, 64, 0x000FFF40, kOlderRip64,
       kAutoHalt32},
  };
  for (const Case& c : cases) {
    sim::ScopedMachine machine;
    machine->AddRam(0x30000, 0x10000);
    hw::Write32(kRevision, c.revision);
    hw::Write64(kRip64, c.rip64);
    hw::Write32(kEip32, c.eip32);
    hw::Write64(kOlderRip64, c.older_rip64);
    hw::Write8(kAutoHalt64, 0xFF);
    const bool map64 = (c.revision & 0xFFFF) != 0;
    if (!map64) hw::Write16(kAutoHalt32, 0xFFFF);
    shield::WriteRelocatedSmbase(kSmbase);
    const UINT64 smbase_field = map64 ? kSmbase64 : kSmbase32;
    EXPECT_EQ(hw::Read32(smbase_field), kSmbase) << c.name;
    const uint8_t halt64_before = hw::Read8(kAutoHalt64), halt32_before = hw::Read8(kAutoHalt32);
    EXPECT_EQ(shield::RedirectReturn(kStub, c.width), c.resume) << c.name;
    EXPECT_EQ(c.redirected_at == kEip32 ? hw::Read32(c.redirected_at) : hw::Read64(c.redirected_at),
              kStub)
        << c.name;
    // Only bit 0 of the one auto-halt field goes, and the SMBASE stays as written.
    EXPECT_EQ(hw::Read8(kAutoHalt64),
              c.auto_halt == kAutoHalt64 ? halt64_before & 0xFE : halt64_before)
        << c.name;
    EXPECT_EQ(hw::Read8(kAutoHalt32),
              c.auto_halt == kAutoHalt32 ? halt32_before & 0xFE : halt32_before)
        << c.name;
    EXPECT_EQ(hw::Read32(smbase_field), kSmbase) << c.name;
  }
}

}  // namespace
