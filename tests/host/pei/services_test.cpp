// The foundation's memory services: HOBs, pool, pages and their reuse, and permanent memory,
// through the services table as modules call them.
#include <gtest/gtest.h>

#include <vector>

#include "base/hardware.h"
#include "base/hob_list.h"
#include "tests/host/pei/early_machine.h"

namespace {

using early_test::EarlyMachine;

// Calls the memory, HOB, reset and status code services on a foundation that has started but not
// dispatched, and compares the results with the hand-off table and the HOB list. Started supplies
// the machine and the services pointer. HOBs and pool grow upwards from the bottom of the heap
// while pages are taken from the top, so most checks follow the two ends of the free window.
// Allocations reads the records that page calls leave in the list.
constexpr UINTN kPage = 0x1000;

struct Started {
  EarlyMachine machine;
  const EFI_PEI_SERVICES** services;
  Started() {
    machine.Start();
    services = machine.Services();
  }
  // Shortens the calls to (*s).Service(s.services, ...).
  const EFI_PEI_SERVICES& operator*() const { return **services; }
  // Refers to the live table in the heap, so its fields change with each service call. Tests copy
  // a field first when they need the earlier value.
  const EFI_HOB_HANDOFF_INFO_TABLE& Phit() const { return *machine.State().Heap().Phit(); }
};

// Returns copies of the records of one memory type. Freed blocks that could not rejoin the window
// appear as EfiConventionalMemory, so asking for that type lists the reusable holes.
std::vector<EFI_HOB_MEMORY_ALLOCATION_HEADER> Allocations(const Started& s, EFI_MEMORY_TYPE type) {
  std::vector<EFI_HOB_MEMORY_ALLOCATION_HEADER> found;
  HobReader reader(s.machine.State().Heap().List());
  while (auto hob = reader.Next()) {
    if (!*hob) break;
    if ((*hob)->type != EFI_HOB_TYPE_MEMORY_ALLOCATION) continue;
    const auto allocation = (*hob)->As<EFI_HOB_MEMORY_ALLOCATION>();
    if (allocation->AllocDescriptor.MemoryType == type)
      found.push_back(allocation->AllocDescriptor);
  }
  return found;
}

TEST(FoundationServices, TheHobListStartsWithItsHandOffTableOverTheHeap) {
  Started s;
  const auto& phit = s.Phit();
  EXPECT_EQ(hw::PhysicalAddressOf(&phit), early_test::kTemporaryRam);
  EXPECT_EQ(phit.Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(phit.EfiMemoryBottom, early_test::kTemporaryRam);
  // The table covers the heap only; the temporary stack above it is not part of this range.
  EXPECT_EQ(phit.EfiMemoryTop, early_test::kTemporaryRam + early_test::kHeapSize);
  // The end of the list is the address of the end marker itself, so free memory starts one header
  // further on.
  EXPECT_EQ(phit.EfiFreeMemoryBottom, phit.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER));
  void* list = nullptr;
  EXPECT_EQ((*s).GetHobList(s.services, &list), EFI_SUCCESS);
  EXPECT_EQ(list, &phit);
  EXPECT_EQ((*s).GetHobList(s.services, nullptr), EFI_INVALID_PARAMETER);
  // Starts with a value the test does not set as boot mode, so a call that wrote nothing would be
  // noticed.
  EFI_BOOT_MODE mode = 0xFF;
  EXPECT_EQ((*s).SetBootMode(s.services, BOOT_ON_S3_RESUME), EFI_SUCCESS);
  EXPECT_EQ((*s).GetBootMode(s.services, &mode), EFI_SUCCESS);
  EXPECT_EQ(mode, BOOT_ON_S3_RESUME);
  EXPECT_EQ((*s).GetBootMode(s.services, nullptr), EFI_INVALID_PARAMETER);
}

TEST(FoundationServices, CreateHobRoundsUpAndRefusesWhatDoesNotFit) {
  Started s;
  struct Case {
    UINT16 length;
    EFI_STATUS status;
    UINT16 made;
  };
  // Lengths round up to a multiple of 8, so 13 becomes 16. The largest multiple a 16-bit length
  // can hold is 0xFFF8; 0xFFF9 would round to 0x10000 and no longer fit. A length of 4 is smaller
  // than the 8-byte header.
  for (const Case& c :
       {Case{13, EFI_SUCCESS, 16}, Case{24, EFI_SUCCESS, 24}, Case{0xFFF8, EFI_SUCCESS, 0xFFF8},
        Case{0xFFF9, EFI_INVALID_PARAMETER, 0}, Case{4, EFI_INVALID_PARAMETER, 0}}) {
    SCOPED_TRACE(c.length);
    const EFI_PHYSICAL_ADDRESS end = s.Phit().EfiEndOfHobList;
    void* hob = nullptr;
    EXPECT_EQ((*s).CreateHob(s.services, EFI_HOB_TYPE_GUID_EXTENSION, c.length, &hob), c.status);
    if (c.status != EFI_SUCCESS) {
      // A refused request must leave the list's end where it was.
      EXPECT_EQ(s.Phit().EfiEndOfHobList, end);
      continue;
    }
    // The new HOB takes the place of the old end marker, and the marker moves up by the rounded
    // length.
    EXPECT_EQ(hw::PhysicalAddressOf(hob), end);
    EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER*>(hob)->HobLength, c.made);
    EXPECT_EQ(s.Phit().EfiEndOfHobList, end + c.made);
  }
  // Fill the heap: the call that does not fit changes nothing.
  void* hob = nullptr;
  // The loop ends on any failure, so the same call is repeated afterwards to check which status it
  // gives.
  while ((*s).CreateHob(s.services, EFI_HOB_TYPE_GUID_EXTENSION, 0xFFF8, &hob) == EFI_SUCCESS) {
  }
  const EFI_PHYSICAL_ADDRESS end = s.Phit().EfiEndOfHobList;
  EXPECT_EQ((*s).CreateHob(s.services, EFI_HOB_TYPE_GUID_EXTENSION, 0xFFF8, &hob),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s.Phit().EfiEndOfHobList, end);
  // The list must still start with a readable HOB after the failed request.
  EXPECT_TRUE(HobReader(s.machine.State().Heap().List()).Next().has_value());
}

TEST(FoundationServices, PoolBlocksAreZeroedHobsUpToTheLargestHob) {
  Started s;
  void* block = nullptr;
  // 0xFFF0 bytes plus the 8-byte header make 0xFFF8, the largest HOB. One byte more would need
  // 0xFFF9, which rounds past the 16-bit length.
  ASSERT_EQ((*s).AllocatePool(s.services, 0xFFF0, &block), EFI_SUCCESS);
  // The block follows its HOB header directly, so one header back from the block is the HOB
  // itself.
  const auto* header = static_cast<const EFI_HOB_GENERIC_HEADER*>(block) - 1;
  EXPECT_EQ(header->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(header->HobLength, 0xFFF8);
  EXPECT_EQ(static_cast<uint8_t*>(block)[0xFFEF], 0);
  EXPECT_EQ((*s).AllocatePool(s.services, 0xFFF1, &block), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ((*s).AllocatePool(s.services, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST(FoundationServices, PagesComeFromTheTopAndOnlyTheAcceptedTypes) {
  Started s;
  const EFI_PHYSICAL_ADDRESS top = s.Phit().EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ((*s).AllocatePages(s.services, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  // The top of the window is rounded down to a page boundary before the pages are taken off, since
  // it need not be aligned itself.
  EXPECT_EQ(pages, (top & ~uint64_t{kPage - 1}) - 2 * kPage);
  EXPECT_EQ(s.Phit().EfiFreeMemoryTop, pages);
  const auto recorded = Allocations(s, EfiBootServicesData);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].MemoryBaseAddress, pages);
  EXPECT_EQ(recorded[0].MemoryLength, 2 * kPage);
  for (EFI_MEMORY_TYPE type :
       {EfiReservedMemoryType, EfiRuntimeServicesData, EfiACPIReclaimMemory, EfiACPIMemoryNVS}) {
    EXPECT_EQ((*s).AllocatePages(s.services, type, 1, &pages), EFI_SUCCESS) << type;
  }
  for (EFI_MEMORY_TYPE type : {EfiConventionalMemory, EfiUnusableMemory, EfiMemoryMappedIO}) {
    EXPECT_EQ((*s).AllocatePages(s.services, type, 1, &pages), EFI_INVALID_PARAMETER) << type;
  }
  // 0x100000 pages are 4 GB, far more than the heap, so this is a shortage and not a bad argument.
  EXPECT_EQ((*s).AllocatePages(s.services, EfiBootServicesData, 0x100000, &pages),
            EFI_OUT_OF_RESOURCES);
}

TEST(FoundationServices, FreedPagesReturnToTheWindowOrAreReusedWhenItIsEmpty) {
  Started s;
  EFI_PHYSICAL_ADDRESS newest = 0;
  EFI_PHYSICAL_ADDRESS older = 0;
  // Pages are handed out downwards, so the older page lies just above the newest one.
  ASSERT_EQ((*s).AllocatePages(s.services, EfiBootServicesData, 1, &older), EFI_SUCCESS);
  ASSERT_EQ((*s).AllocatePages(s.services, EfiBootServicesData, 1, &newest), EFI_SUCCESS);
  // The newest pages lie at the window's top: freed, they are the window again, and so are the
  // older ones once they touch it.
  ASSERT_EQ((*s).FreePages(s.services, older, 1), EFI_SUCCESS);
  // The older page does not touch the window while the newest is still allocated, so the top stays
  // put.
  EXPECT_EQ(s.Phit().EfiFreeMemoryTop, newest);
  ASSERT_EQ((*s).FreePages(s.services, newest, 1), EFI_SUCCESS);
  // Freeing the newest page joins it to the window, which then reaches the free older page and
  // takes that in too: the top rises by two pages in one call.
  EXPECT_EQ(s.Phit().EfiFreeMemoryTop, older + kPage);
  EXPECT_TRUE(Allocations(s, EfiConventionalMemory).empty());

  // Empty the window and the heap, then free two older neighbours: a request for both merges
  // them.
  std::vector<EFI_PHYSICAL_ADDRESS> taken;
  // Single pages taken in a row descend through memory, so taken[4] lies directly below taken[3].
  for (EFI_PHYSICAL_ADDRESS page;
       (*s).AllocatePages(s.services, EfiBootServicesData, 1, &page) == EFI_SUCCESS;) {
    taken.push_back(page);
  }
  ASSERT_GT(taken.size(), 8u);
  // Halving the length fills ever smaller gaps until not even an 8-byte HOB fits. The calls below
  // must then work without space for another allocation HOB.
  for (UINT16 length = 0x8000; length >= 8; length /= 2) {
    void* hob = nullptr;
    while ((*s).CreateHob(s.services, EFI_HOB_TYPE_GUID_EXTENSION, length, &hob) == EFI_SUCCESS) {
    }
  }
  ASSERT_EQ((*s).FreePages(s.services, taken[3], 1), EFI_SUCCESS);
  ASSERT_EQ((*s).FreePages(s.services, taken[4], 1), EFI_SUCCESS);
  // Two neighbours stay two records when they are freed; joining them is left to a request that
  // needs both.
  EXPECT_EQ(Allocations(s, EfiConventionalMemory).size(), 2u);
  EFI_PHYSICAL_ADDRESS merged = 0;
  ASSERT_EQ((*s).AllocatePages(s.services, EfiLoaderData, 2, &merged), EFI_SUCCESS);
  // The merged block starts at the lower of the two pages, which is the one taken later.
  EXPECT_EQ(merged, taken[4]);
  EXPECT_TRUE(Allocations(s, EfiConventionalMemory).empty());
  // A freed block serves a smaller request from its top end and keeps the rest.
  ASSERT_EQ((*s).FreePages(s.services, merged, 2), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS part = 0;
  ASSERT_EQ((*s).AllocatePages(s.services, EfiLoaderData, 1, &part), EFI_SUCCESS);
  // The block covers taken[4] and, above it, taken[3]. One page from its top end is taken[3], and
  // the record that remains describes taken[4].
  EXPECT_EQ(part, taken[3]);
  ASSERT_EQ(Allocations(s, EfiConventionalMemory).size(), 1u);
  EXPECT_EQ(Allocations(s, EfiConventionalMemory)[0].MemoryBaseAddress, taken[4]);
}

TEST(FoundationServices, FreePagesRefusesWhatWasNeverAllocated) {
  Started s;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ((*s).AllocatePages(s.services, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  // Zero pages, an unaligned address and a range that wraps past the end of the address space are
  // bad arguments. Aligned ranges that are not fully allocated are merely not found.
  EXPECT_EQ((*s).FreePages(s.services, pages, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*s).FreePages(s.services, pages + 1, 1), EFI_INVALID_PARAMETER);
  // This is the last page of the 64-bit address space, so a length of two pages overflows.
  EXPECT_EQ((*s).FreePages(s.services, ~uint64_t{0} & ~uint64_t{kPage - 1}, 2),
            EFI_INVALID_PARAMETER);
  // The range begins inside the allocation but runs one page beyond it.
  EXPECT_EQ((*s).FreePages(s.services, pages, 3), EFI_NOT_FOUND);
  EXPECT_EQ((*s).FreePages(s.services, pages + 2 * kPage, 1), EFI_NOT_FOUND);
  // Part of an allocation may be freed: here the upper page of the two goes and the lower one
  // stays allocated.
  EXPECT_EQ((*s).FreePages(s.services, pages + kPage, 1), EFI_SUCCESS);
  EXPECT_EQ((*s).FreePages(s.services, pages + kPage, 1), EFI_NOT_FOUND);  // freed already
}

TEST(FoundationServices, OnlyTheFirstInstallPeiMemoryCounts) {
  Started s;
  EXPECT_EQ((*s).InstallPeiMemory(s.services, early_test::kPermanentMemory, 0x200000), EFI_SUCCESS);
  // The second call reports success but changes nothing, so the start and length below are still
  // those of the first.
  EXPECT_EQ((*s).InstallPeiMemory(s.services, 0x5000000, 0x100000), EFI_SUCCESS);
  EXPECT_EQ(s.machine.State().Heap().PermanentStart(), early_test::kPermanentMemory);
  EXPECT_EQ(s.machine.State().Heap().PermanentLength(), 0x200000u);
  // Until the move, pages come from permanent memory, above what the stack and heap will take.
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ((*s).AllocatePages(s.services, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
  // One page from the top of the first range: 0x1000000 + 0x200000 - 0x1000 = 0x11FF000.
  EXPECT_EQ(pages, early_test::kPermanentMemory + 0x200000 - kPage);
}

std::vector<EFI_STATUS_CODE_VALUE> g_reported;

// Keeps only the value of each code. It is a plain function behind a PPI, so it records into a
// global, which the test clears first.
EFI_STATUS EFIAPI RecordCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE,
                             EFI_STATUS_CODE_VALUE value, UINT32, const EFI_GUID*,
                             const EFI_STATUS_CODE_DATA*) {
  g_reported.push_back(value);
  return EFI_SUCCESS;
}

TEST(FoundationServices, StatusCodesGoToTheProgressCodePpiOrAreNotAvailableYet) {
  auto& reported = g_reported;
  reported.clear();
  static EFI_PEI_PROGRESS_CODE_PPI progress = {RecordCode};
  Started s;
  // No progress code PPI is installed yet, so the code has nowhere to go. The value 1 must not
  // turn up in the list later.
  EXPECT_EQ((*s).ReportStatusCode(s.services, EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr),
            EFI_NOT_AVAILABLE_YET);
  EFI_PEI_PPI_DESCRIPTOR descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID*>(&EFI_PEI_PROGRESS_CODE_PPI_GUID), &progress};
  ASSERT_EQ((*s).InstallPpi(s.services, &descriptor), EFI_SUCCESS);
  EXPECT_EQ((*s).ReportStatusCode(s.services, EFI_PROGRESS_CODE, 7, 0, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(reported, std::vector<EFI_STATUS_CODE_VALUE>{7});
  // Without either reset PPI: the reset is reported as not available, and nothing resets.
  EXPECT_EQ((*s).ResetSystem(s.services), EFI_NOT_AVAILABLE_YET);
  // The failed reset reports a status code of its own through the PPI installed above, so it is
  // the last one recorded.
  EXPECT_EQ(reported.back(), EFI_SOFTWARE_PEI_CORE | EFI_SUBCLASS_SPECIFIC);
}

}  // namespace
