// Memory services: the map built from the early phase's description, page allocation by every
// rule, memory-type bins and their statistics, and the pool with its refusal of bad frees.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dxe_core/memory_services.h"
#include "tests/host/dxe_core/fake_memory.h"

namespace {

using dxe::EarlyAllocation;
using dxe::PageAllocator;
using dxe::Resource;
using dxe::ResourceKind;

// Runs the page allocator, the pool and the service layer over one simulated machine and compares
// their answers with numbers worked out from two tables, the machine's resources and its early
// allocations. The page tests build an allocator through a fixture, change it with allocations and
// frees, then read the memory map back through a helper and look up single addresses. The pool
// tests add a pool on top of that same allocator, so pool blocks show up in the map too. Within
// one test the state carries over from step to step, so the order of steps and table rows matters.
constexpr UINT64 kMiB = 1 << 20;
// Attribute bits in a memory map say what the memory can do, not how it is set up now, so both
// caching modes can stand together.
constexpr UINT64 kWb = EFI_MEMORY_UC | EFI_MEMORY_WB;
// The limit is the last usable address, not the first unusable one, hence the minus one.
constexpr EFI_PHYSICAL_ADDRESS kX64Limit = (UINT64{1} << 48) - 1;
constexpr EFI_PHYSICAL_ADDRESS kIa32Limit = 0xFFFFFFFF;

// A small machine: low RAM, 16 MB of RAM at 1 MB whose top holds the early phase's allocations,
// a reserved hole and RAM above 4 GB.
constexpr Resource kResources[] = {
    {0, 0xA0000, ResourceKind::kSystemMemory, kWb},
    {kMiB, 16 * kMiB, ResourceKind::kSystemMemory, kWb},
    {0xFEC00000, 0x1000, ResourceKind::kReserved, EFI_MEMORY_UC},
    {UINT64{4} << 30, kMiB, ResourceKind::kSystemMemory, kWb},
};
// The rows are deliberately usable out of address order: the first one lies highest, so the
// allocator has to sort them. The freed 0x4000 bytes touch the free RAM above them and must merge
// with it.
constexpr EarlyAllocation kEarly[] = {
    {16 * kMiB, kMiB, EfiBootServicesData},                // stack and HOBs
    {15 * kMiB, 0x10000, EfiBootServicesCode},             // the core itself
    {15 * kMiB + 0x10000, 0x4000, EfiConventionalMemory},  // given back
    {0x800000, 0x6000, EfiACPIMemoryNVS},
    {0xFFC00000, 0x400000, EfiMemoryMappedIO},  // flash, outside every resource
};
// Sizes are in pages, 0x170 in all, and the last entry only marks the end. The NVS bin is larger
// than the 6 pages the early phase took of that type.
constexpr EFI_MEMORY_TYPE_INFORMATION kBins[] = {{EfiACPIMemoryNVS, 0x10},
                                                 {EfiRuntimeServicesData, 0x40},
                                                 {EfiRuntimeServicesCode, 0x20},
                                                 {EfiBootServicesData, 0x100},
                                                 {kMemoryTypeInformationEnd, 0}};

// Backs the same range as the second RAM resource, 1 MB to 17 MB. The low RAM and the RAM above 4
// GB get no backing here, so tests treat pages there as numbers and do not write to them.
FakeMemory MachineMemory() {
  FakeMemory memory;
  memory.Back(kMiB, 16 * kMiB);
  return memory;
}

// Reads the map the way a caller of the service must: ask with a size of zero to learn the size,
// then ask again with a buffer that large. Nothing may allocate pages between the two calls, or
// the buffer could be too small.
std::vector<EFI_MEMORY_DESCRIPTOR> MapOf(PageAllocator& pages) {
  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  EXPECT_EQ(pages.GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version).error(),
            EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> bytes(size);
  EXPECT_TRUE(pages.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()),
                                 &key, &descriptor_size, &version));
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  // Steps by the reported descriptor size, which may be larger than the structure; stepping by
  // sizeof would then read from the middle of an entry.
  for (size_t at = 0; at < size; at += descriptor_size) {
    EFI_MEMORY_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, bytes.data() + at, sizeof(descriptor));
    map.push_back(descriptor);
  }
  return map;
}

// The type the map gives the page at `address`, or none.
std::optional<UINT32> TypeAt(PageAllocator& pages, EFI_PHYSICAL_ADDRESS address) {
  // Fetches a new map on each call, so the answer reflects the latest allocation. Ranges are half
  // open: a one-page entry at 0x9F000 holds 0x9FFFF but not 0xA0000.
  for (const EFI_MEMORY_DESCRIPTOR& d : MapOf(pages)) {
    if (address >= d.PhysicalStart && address < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE) {
      return d.Type;
    }
  }
  return std::nullopt;
}

class Memory : public ::testing::Test {
 protected:
  // A failed assertion here returns from this helper only, not from the test that called it. Bins
  // are left out unless a test asks for them, because they change where allocations land.
  void Build(std::span<const EFI_MEMORY_TYPE_INFORMATION> bins = {},
             EFI_PHYSICAL_ADDRESS limit = kX64Limit) {
    pages_.emplace(memory_, limit);
    ASSERT_TRUE(pages_->Initialize({kResources, kEarly, bins}));
  }
  // Declared before the allocator that is built on it, so it is also destroyed after it.
  FakeMemory memory_ = MachineMemory();
  std::optional<PageAllocator> pages_;
};

TEST_F(Memory, MapFollowsTheDescriptionAndIsSortedAndMerged) {
  Build();
  const std::vector<EFI_MEMORY_DESCRIPTOR> map = MapOf(*pages_);
  struct Expected {
    EFI_PHYSICAL_ADDRESS start;
    UINT64 pages;
    UINT32 type;
  };
  // Worked from the two tables: RAM from 1 MB to the NVS range at 8 MB is 7 MB, or 0x700 pages;
  // after those 6 pages, 0x6FA remain up to 15 MB. The 4 pages given back behind the core do not
  // appear alone: they are part of the 0xF0 free pages that end at 16 MB.
  const Expected expected[] = {
      {0, 0xA0, EfiConventionalMemory},        {kMiB, 0x700, EfiConventionalMemory},
      {0x800000, 6, EfiACPIMemoryNVS},         {0x806000, 0x6FA, EfiConventionalMemory},
      {15 * kMiB, 0x10, EfiBootServicesCode},  {15 * kMiB + 0x10000, 0xF0, EfiConventionalMemory},
      {16 * kMiB, 0x100, EfiBootServicesData}, {0xFEC00000, 1, EfiReservedMemoryType},
      {0xFFC00000, 0x400, EfiMemoryMappedIO},  {UINT64{4} << 30, 0x100, EfiConventionalMemory},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists with the same counter.
  ASSERT_EQ(map.size(), std::size(expected));
  for (size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(map[i].PhysicalStart, expected[i].start) << i;
    EXPECT_EQ(map[i].NumberOfPages, expected[i].pages) << i;
    EXPECT_EQ(map[i].Type, expected[i].type) << i;
  }
  // Entry 8 is the flash range. No resource describes it, so it has no caching bits, only the
  // runtime bit that its memory-mapped type brings.
  EXPECT_EQ(map[8].Attribute, EFI_MEMORY_RUNTIME);
  EXPECT_EQ(map[0].Attribute, kWb);
}

TEST_F(Memory, GetMemoryMapKeepsItsContract) {
  Build();
  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  EXPECT_EQ(pages_->GetMemoryMap(nullptr, nullptr, &key, &descriptor_size, &version).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(pages_->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version).error(),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(descriptor_size, PageAllocator::kDescriptorSize);
  EXPECT_EQ(descriptor_size % 8, 0u);
  EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
  // Ten entries, the same ten that the sorted and merged map of this machine has.
  EXPECT_EQ(size, 10 * descriptor_size);
  // One byte too few must fail as a whole and write the needed size back, so the caller can retry
  // with it.
  UINTN one_short = size - 1;
  std::vector<uint8_t> bytes(size);
  auto* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data());
  EXPECT_EQ(pages_->GetMemoryMap(&one_short, map, &key, nullptr, nullptr).error(),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(one_short, size);
  // The size is now large enough, so the null buffer is the error itself and no longer a way to
  // ask for the size.
  EXPECT_EQ(pages_->GetMemoryMap(&size, nullptr, &key, nullptr, nullptr).error(),
            EFI_INVALID_PARAMETER);

  ASSERT_TRUE(pages_->GetMemoryMap(&size, map, &key, nullptr, nullptr));
  UINTN same_key = 0;
  // Reading the map must not change its key; only a change to the map may. A caller compares keys
  // to learn whether its copy is still current.
  ASSERT_TRUE(pages_->GetMemoryMap(&size, map, &same_key, nullptr, nullptr));
  EXPECT_EQ(same_key, key);
  ASSERT_TRUE(pages_->Allocate(AllocateAnyPages, EfiLoaderData, 1, 0));
  // The allocation splits a free range and adds an entry, so a buffer for ten entries no longer
  // fits. Resizing may also move the bytes, which is why the call below takes a new pointer
  // instead of reusing the old one.
  UINTN bigger = bytes.size() * 2, new_key = 0;
  bytes.resize(bigger);
  ASSERT_TRUE(pages_->GetMemoryMap(&bigger, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()),
                                   &new_key, nullptr, nullptr));
  EXPECT_NE(new_key, key);
}

TEST_F(Memory, AllocatePagesFollowsEachRule) {
  Build();
  // One row is one call. The address is ignored for any-pages requests, is an inclusive upper
  // bound for max-address requests and the exact start for address requests.
  struct Case {
    const char* what;
    EFI_ALLOCATE_TYPE how;
    UINT64 pages;
    EFI_PHYSICAL_ADDRESS where;
    EFI_STATUS status;
    EFI_PHYSICAL_ADDRESS expected;  // for successes
  };
  // Rows run in order on one allocator, and some rely on earlier ones: 0x201000 is taken because
  // the row before it took four pages from 0x200000. For the max rule, page 0x9F000 ends at
  // 0x9FFFF and so just fits that limit. Too little memory gives a different status for any-pages
  // requests than for the other two kinds.
  const Case cases[] = {
      {"any: top of memory below 4 GB", AllocateAnyPages, 2, 0, EFI_SUCCESS, 16 * kMiB - 0x2000},
      {"max: highest byte at most the limit", AllocateMaxAddress, 1, 0x9FFFF, EFI_SUCCESS, 0x9F000},
      {"max: a partial last page is left out", AllocateMaxAddress, 1, 0x9FFFE, EFI_SUCCESS,
       0x9E000},
      {"max: page 0 is never handed out", AllocateMaxAddress, 1, 0xFFF, EFI_NOT_FOUND, 0},
      {"address: free", AllocateAddress, 4, 0x200000, EFI_SUCCESS, 0x200000},
      {"address: taken", AllocateAddress, 1, 0x201000, EFI_NOT_FOUND, 0},
      {"address: straddles the end of RAM", AllocateAddress, 2, (UINT64{4} << 30) + kMiB - 0x1000,
       EFI_NOT_FOUND, 0},
      {"address: not RAM", AllocateAddress, 1, 0xA0000, EFI_NOT_FOUND, 0},
      {"address: reserved", AllocateAddress, 1, 0xFEC00000, EFI_NOT_FOUND, 0},
      {"address: unaligned", AllocateAddress, 1, 0x300800, EFI_INVALID_PARAMETER, 0},
      {"address: page 0 when asked for", AllocateAddress, 1, 0, EFI_SUCCESS, 0},
      {"no pages", AllocateAnyPages, 0, 0, EFI_INVALID_PARAMETER, 0},
      {"more than there is", AllocateAnyPages, 0x10000, 0, EFI_OUT_OF_RESOURCES, 0},
      {"address above 4 GB", AllocateAddress, 1, UINT64{4} << 30, EFI_SUCCESS, UINT64{4} << 30},
  };
  for (const Case& c : cases) {
    auto result = pages_->Allocate(c.how, EfiLoaderData, c.pages, c.where);
    // Turns both outcomes into one status, so rows that should fail and rows that should succeed
    // share a comparison.
    EXPECT_EQ(result.has_value() ? EFI_SUCCESS : result.error(), c.status) << c.what;
    if (result.has_value()) {
      EXPECT_EQ(*result, c.expected) << c.what;
      EXPECT_EQ(TypeAt(*pages_, *result), EfiLoaderData) << c.what;
    }
  }
}

TEST_F(Memory, AProcessorLimitKeepsAllocationsBelowIt) {
  Build({}, kIa32Limit);
  // Everything below 4 GB taken, the allocation fails instead of reaching above.
  while (pages_->Allocate(AllocateAnyPages, EfiLoaderData, 1, 0).has_value()) {
  }
  // The RAM above the limit still has to be listed as free in the map; it is only never handed
  // out.
  EXPECT_EQ(TypeAt(*pages_, UINT64{4} << 30), EfiConventionalMemory);
  EXPECT_EQ(TypeAt(*pages_, kMiB), EfiLoaderData);
}

TEST_F(Memory, FreePagesGivesBackOnlyWhatWasAllocated) {
  Build();
  const std::vector<EFI_MEMORY_DESCRIPTOR> before = MapOf(*pages_);
  const EFI_PHYSICAL_ADDRESS run = *pages_->Allocate(AllocateAddress, EfiLoaderCode, 8, 0x400000);
  // The run covers 0x400000 to 0x407FFF. Eight pages from its second page would include 0x408000,
  // which is free, so the whole request is refused and no part of it is released.
  EXPECT_EQ(pages_->Free(run + EFI_PAGE_SIZE, 8).error(), EFI_NOT_FOUND);  // runs past the end
  EXPECT_EQ(pages_->Free(run + 1, 1).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pages_->Free(0x300000, 1).error(), EFI_NOT_FOUND);    // free already
  EXPECT_EQ(pages_->Free(0xFEC00000, 1).error(), EFI_NOT_FOUND);  // reserved
  EXPECT_EQ(pages_->Free(0xFFC00000, 1).error(), EFI_NOT_FOUND);  // not RAM at all
  // The middle first, then both ends: the map comes back merged as it was.
  ASSERT_TRUE(pages_->Free(run + 2 * EFI_PAGE_SIZE, 3));
  ASSERT_TRUE(pages_->Free(run, 2));
  ASSERT_TRUE(pages_->Free(run + 5 * EFI_PAGE_SIZE, 3));
  const std::vector<EFI_MEMORY_DESCRIPTOR> after = MapOf(*pages_);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].PhysicalStart, before[i].PhysicalStart);
    EXPECT_EQ(after[i].NumberOfPages, before[i].NumberOfPages);
  }
  // Pages the early phase allocated may be given back by whoever owns them now.
  EXPECT_TRUE(pages_->Free(0x800000, 6));
}

TEST_F(Memory, ManyScatteredAllocationsGrowTheTableWithoutLosingTrack) {
  Build();
  std::vector<EFI_PHYSICAL_ADDRESS> taken;
  // Takes every second page of a 1,200-page stretch, so no two allocations touch and none can
  // merge. The stretch ends at 0x6B0000, below the NVS range at 8 MB.
  for (EFI_PHYSICAL_ADDRESS at = 2 * kMiB; at < 2 * kMiB + size_t{600} * 2 * EFI_PAGE_SIZE;
       at += 2 * EFI_PAGE_SIZE) {
    ASSERT_TRUE(pages_->Allocate(AllocateAddress, EfiLoaderData, 1, at)) << std::hex << at;
    taken.push_back(at);
  }
  // The single free entry from 1 MB to 8 MB becomes 1,201: the free part below 2 MB, then 600
  // allocations, each followed by a free gap.
  EXPECT_GT(MapOf(*pages_).size(), 1200u);
  for (EFI_PHYSICAL_ADDRESS at : taken) {
    EXPECT_EQ(TypeAt(*pages_, at), EfiLoaderData);
    EXPECT_EQ(TypeAt(*pages_, at + EFI_PAGE_SIZE), EfiConventionalMemory);
  }
  for (EFI_PHYSICAL_ADDRESS at : taken) ASSERT_TRUE(pages_->Free(at, 1));
  EXPECT_EQ(TypeAt(*pages_, 2 * kMiB + 3 * EFI_PAGE_SIZE), EfiConventionalMemory);
}

TEST_F(Memory, BinsPlaceEachTypeAtTheSameAddressOnEveryBoot) {
  Build(kBins);
  const EFI_PHYSICAL_ADDRESS runtime =
      *pages_->Allocate(AllocateAnyPages, EfiRuntimeServicesData, 3, 0);
  const EFI_PHYSICAL_ADDRESS loader = *pages_->Allocate(AllocateAnyPages, EfiLoaderData, 3, 0);
  const PageAllocator::Bin bin = pages_->BinOf(EfiRuntimeServicesData);
  // Bin bounds are page numbers, not addresses, with the end excluded, so addresses are shifted
  // before they are compared.
  EXPECT_GE(runtime >> EFI_PAGE_SHIFT, bin.first_page);
  EXPECT_LT(runtime >> EFI_PAGE_SHIFT, bin.end_page);
  for (UINT32 type :
       {EfiACPIMemoryNVS, EfiRuntimeServicesData, EfiRuntimeServicesCode, EfiBootServicesData}) {
    const PageAllocator::Bin other = pages_->BinOf(type);
    // The three loader pages must end at or before a bin's start or begin at or after its end;
    // checking the first page alone would miss a run that reaches into a bin.
    EXPECT_TRUE((loader >> EFI_PAGE_SHIFT) + 3 <= other.first_page ||
                (loader >> EFI_PAGE_SHIFT) >= other.end_page);
  }
  // The free rest of a bin the operating system keeps is reported as that type, so the map it
  // sees does not move when usage changes a little; a boot-services bin is not.
  EXPECT_EQ(TypeAt(*pages_, bin.first_page << EFI_PAGE_SHIFT), EfiRuntimeServicesData);
  // Nothing of this type was allocated here, so the whole bin is free and its first page shows how
  // an unused bin is reported.
  const PageAllocator::Bin boot = pages_->BinOf(EfiBootServicesData);
  EXPECT_EQ(TypeAt(*pages_, boot.first_page << EFI_PAGE_SHIFT), EfiConventionalMemory);

  // A second boot with the same sizes gets the same addresses even if other allocations differ.
  FakeMemory again_memory = MachineMemory();
  PageAllocator again(again_memory, kX64Limit);
  ASSERT_TRUE(again.Initialize({kResources, kEarly, kBins}));
  // Forty loader pages before the runtime request, instead of three after it, would shift the
  // result if bins did not set their range aside beforehand.
  ASSERT_TRUE(again.Allocate(AllocateAnyPages, EfiLoaderData, 40, 0));
  EXPECT_EQ(*again.Allocate(AllocateAnyPages, EfiRuntimeServicesData, 3, 0), runtime);
}

TEST_F(Memory, AFullBinOverflowsInsteadOfFailing) {
  Build(kBins);
  // Sixteen pages fill the bin exactly. The early phase's NVS pages used up none of it, or this
  // run could not start at the bin's first page.
  const EFI_PHYSICAL_ADDRESS inside =
      *pages_->Allocate(AllocateAnyPages, EfiACPIMemoryNVS, 0x10, 0);
  const EFI_PHYSICAL_ADDRESS outside = *pages_->Allocate(AllocateAnyPages, EfiACPIMemoryNVS, 1, 0);
  const PageAllocator::Bin bin = pages_->BinOf(EfiACPIMemoryNVS);
  EXPECT_EQ(inside >> EFI_PAGE_SHIFT, bin.first_page);
  EXPECT_TRUE((outside >> EFI_PAGE_SHIFT) < bin.first_page ||
              (outside >> EFI_PAGE_SHIFT) >= bin.end_page);
}

TEST_F(Memory, StatisticsTableRecordsThePeakOfEachBinnedType) {
  Build(kBins);
  // Fetched once and read again after later allocations, so the table must stay in place and be
  // updated where it is.
  const EFI_MEMORY_TYPE_INFORMATION* table = pages_->UsageTable();
  auto pages_of = [&](UINT32 type) {
    for (const EFI_MEMORY_TYPE_INFORMATION* e = table; e->Type != kMemoryTypeInformationEnd; ++e) {
      if (e->Type == type) return std::optional<UINT32>(e->NumberOfPages);
    }
    return std::optional<UINT32>();
  };
  // Four bins give four entries, then the end marker that the lookup above relies on to stop.
  EXPECT_EQ(table[4].Type, kMemoryTypeInformationEnd);
  // The early phase's allocations are not this phase's usage.
  EXPECT_EQ(pages_of(EfiACPIMemoryNVS), 0u);
  const EFI_PHYSICAL_ADDRESS a = *pages_->Allocate(AllocateAnyPages, EfiRuntimeServicesData, 5, 0);
  const EFI_PHYSICAL_ADDRESS b = *pages_->Allocate(AllocateAnyPages, EfiRuntimeServicesData, 2, 0);
  ASSERT_TRUE(pages_->Free(a, 5));
  ASSERT_TRUE(pages_->Allocate(AllocateAnyPages, EfiRuntimeServicesData, 1, 0));
  // Five and two pages were in use together, so the peak is 7. Freeing five and taking one leaves
  // 3 in use, and the peak does not follow it down.
  EXPECT_EQ(pages_of(EfiRuntimeServicesData), 7u);
  EXPECT_EQ(pages_->CurrentPages(EfiRuntimeServicesData), 3u);
  EXPECT_FALSE(pages_of(EfiLoaderData).has_value());
  (void)b;
}

TEST_F(Memory, WithoutTypeInformationTheStatisticsStillNameTheKeptTypes) {
  Build();
  const EFI_MEMORY_TYPE_INFORMATION* table = pages_->UsageTable();
  size_t entries = 0;
  while (table[entries].Type != kMemoryTypeInformationEnd) ++entries;
  // Without bins the table still holds a fixed list of types, five entries before the end marker.
  EXPECT_EQ(entries, 5u);
}

// --- Pool -------------------------------------------------------------------------------------

class PoolTest : public Memory {
 protected:
  // The pool draws its pages from the fixture's allocator, so that has to be built first. The pool
  // belongs to the derived class and is therefore destroyed before the allocator.
  void SetUp() override {
    Build();
    pool_.emplace(*pages_);
  }
  std::optional<dxe::Pool> pool_;
};

TEST_F(PoolTest, BlocksOfEverySizeAreAlignedUsableAndComeBack) {
  const std::vector<EFI_MEMORY_DESCRIPTOR> before = MapOf(*pages_);
  std::vector<void*> blocks;
  // Thirteen sizes for four types make 52 blocks, all alive at once. Size zero still has to yield
  // a real block that can be freed.
  for (UINTN size : {0, 1, 8, 16, 17, 100, 500, 1000, 2032, 2033, 4096, 40000, 300000}) {
    for (UINT32 type : {UINT32{EfiBootServicesData}, UINT32{EfiRuntimeServicesData},
                        UINT32{EfiLoaderData}, 0x80000001u}) {
      void* block = *pool_->Allocate(type, size);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
      // Fills every requested byte. If blocks overlapped, or a block were shorter than asked, the
      // write could damage its neighbour's bookkeeping and a later free would be refused.
      std::memset(block, 0xA5, size);
      blocks.push_back(block);
    }
  }
  // Block 1 is the zero-size one of the second type, so its page must carry that type in the
  // memory map.
  auto address = memory_.AddressOf(blocks[1]);
  EXPECT_EQ(TypeAt(*pages_, *address), EfiRuntimeServicesData);
  for (void* block : blocks) ASSERT_TRUE(pool_->Free(block));
  // Apart from one kept slab per kind, everything is free again.
  UINT64 free_before = 0, free_after = 0;
  for (auto& d : before) free_before += d.Type == EfiConventionalMemory ? d.NumberOfPages : 0;
  for (auto& d : MapOf(*pages_))
    free_after += d.Type == EfiConventionalMemory ? d.NumberOfPages : 0;
  // The pool may keep at most 112 pages for reuse. The subtraction is unsigned, so ending with
  // more free pages than at the start would wrap round and fail as well.
  EXPECT_LE(free_before - free_after, 4u * 7 * 4);
}

TEST_F(PoolTest, ABadFreeIsRefusedAndHarmsNothing) {
  void* small = *pool_->Allocate(EfiBootServicesData, 40);
  void* large = *pool_->Allocate(EfiBootServicesData, 10000);
  // A page taken straight from the page allocator with the pool blocks' own type: a matching type
  // must not be enough for the pool to accept a pointer.
  const EFI_PHYSICAL_ADDRESS pages = *pages_->Allocate(AllocateAnyPages, EfiBootServicesData, 1, 0);
  int on_the_stack = 0;
  // Covers null, memory outside the simulated RAM, addresses inside a small and a large block, and
  // addresses in pages the pool never handed out.
  void* const refused[] = {
      nullptr,
      &on_the_stack,
      static_cast<uint8_t*>(small) + 8,
      static_cast<uint8_t*>(small) + 32,  // where a neighbour would start
      static_cast<uint8_t*>(large) + 8,
      static_cast<uint8_t*>(large) + EFI_PAGE_SIZE,
      static_cast<uint8_t*>(memory_.Pointer(pages, EFI_PAGE_SIZE)) + 16,
      static_cast<uint8_t*>(memory_.Pointer(pages, EFI_PAGE_SIZE)) + 24,
  };
  for (void* pointer : refused) EXPECT_EQ(pool_->Free(pointer).error(), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(pool_->Free(small));
  // The address was valid a moment ago, so the pool has to remember that the block is free now.
  EXPECT_EQ(pool_->Free(small).error(), EFI_INVALID_PARAMETER);
  ASSERT_TRUE(pool_->Free(large));
  EXPECT_EQ(pool_->Free(large).error(), EFI_INVALID_PARAMETER);
  // The neighbours of a refused block still work.
  void* again = *pool_->Allocate(EfiBootServicesData, 40);
  // The refused double free must not have listed the block twice or lost it; the next request of
  // that size gets the same block.
  EXPECT_EQ(again, small);
  EXPECT_TRUE(pool_->Free(again));
}

TEST_F(PoolTest, RunningOutFailsCleanly) {
  std::vector<void*> blocks;
  for (;;) {
    auto block = pool_->Allocate(EfiBootServicesData, 60000);
    if (!block.has_value()) {
      EXPECT_EQ(block.error(), EFI_OUT_OF_RESOURCES);
      break;
    }
    blocks.push_back(*block);
  }
  // Each block needs at least 15 pages, and 3,818 pages are free between 1 MB and 16 MB, enough
  // for about 250 blocks. The bound of 100 leaves room for whatever the pool adds.
  EXPECT_GT(blocks.size(), 100u);
  for (void* block : blocks) ASSERT_TRUE(pool_->Free(block));
  EXPECT_TRUE(pool_->Allocate(EfiBootServicesData, 60000));
}

// --- The service layer ------------------------------------------------------------------------

TEST(MemoryServices, ChecksTypesAndRefusesCallersAboveNotifyOrAfterTheEnd) {
  FakeMemory memory = MachineMemory();
  dxe::EventService events;
  dxe::MemoryServices services(memory, kX64Limit, events);
  ASSERT_TRUE(services.Initialize({kResources, kEarly, {}}));
  EFI_PHYSICAL_ADDRESS address = 0;
  void* block = nullptr;
  // Types that callers may not request, ending with 0x6FFFFFFF, the last value before the range
  // left to firmware vendors.
  for (UINT32 type : {UINT32{EfiConventionalMemory}, UINT32{EfiPersistentMemory},
                      UINT32{EfiUnacceptedMemoryType}, UINT32{EfiMaxMemoryType}, 0x6FFFFFFFu}) {
    EXPECT_EQ(services.AllocatePages(AllocateAnyPages, EFI_MEMORY_TYPE(type), 1, &address).error(),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(services.AllocatePool(EFI_MEMORY_TYPE(type), 8, &block).error(),
              EFI_INVALID_PARAMETER);
  }
  // The three valid allocation kinds are 0 to 2, so 3 is the first value out of range.
  EXPECT_EQ(services.AllocatePages(EFI_ALLOCATE_TYPE(3), EfiLoaderData, 1, &address).error(),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(services.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr).error(),
            EFI_INVALID_PARAMETER);
  // 0x70000000 opens the range for firmware vendors and 0x80000000 the one for operating system
  // loaders. Both are accepted although no name exists for them.
  EXPECT_TRUE(services.AllocatePages(AllocateAnyPages, EFI_MEMORY_TYPE(0x70000000), 1, &address));
  EXPECT_TRUE(services.AllocatePool(EFI_MEMORY_TYPE(0x80000000), 8, &block));
  EXPECT_TRUE(services.FreePool(block));

  // The level is restored before the next step, so the refusal after termination comes from the
  // termination and not from the level.
  const EFI_TPL old = events.RaiseTpl(TPL_HIGH_LEVEL);
  EXPECT_EQ(services.AllocatePool(EfiBootServicesData, 8, &block).error(), EFI_UNSUPPORTED);
  events.RestoreTpl(old);
  services.Terminate();
  EXPECT_EQ(services.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &address).error(),
            EFI_UNSUPPORTED);
  UINTN size = 0;
  // The map can still be read after the end: the call asks for the size as usual instead of being
  // refused, even with every optional output null.
  EXPECT_EQ(services.GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr).error(),
            EFI_BUFFER_TOO_SMALL);
}

}  // namespace
