// The move into permanent memory: what moves where, what follows it, and how dispatch goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/hardware.h"
#include "base/hob_list.h"
#include "tests/host/pei/early_machine.h"

namespace {

using early_test::EarlyMachine;
using early_test::kPermanentMemory;
using early_test::kPermanentMemorySize;
using early_test::PpiName;

// Boots a machine whose modules install permanent memory, then examines the state left behind
// after dispatch. Module 1 usually prepares something in temporary RAM or installs the memory, and
// later modules show how dispatch continues. After Run the tests read the hand-off table, the
// allocation HOBs, the IDT register and the PPI database from the live state, and compare
// addresses with the permanent range. The provider test replaces the foundation's own copy with
// Migrate and records its arguments in a global.
constexpr uint64_t kPage = 0x1000;
// Half of 0x400000 is 0x200000, above this cap of 0x20000, so the cap applies. A much smaller
// permanent memory would change the stack size and the addresses derived from it below.
constexpr uint64_t kPermanentStack = 0x20000;  // half of the memory is more than the most

bool InPermanentMemory(uint64_t address) {
  return address >= kPermanentMemory && address - kPermanentMemory < kPermanentMemorySize;
}
bool InPermanentMemory(const void* pointer) {
  return InPermanentMemory(hw::PhysicalAddressOf(pointer));
}

EFI_STATUS InstallMemory(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  return (*services)->InstallPeiMemory(services, kPermanentMemory, kPermanentMemorySize);
}

EFI_STATUS Nothing(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) { return EFI_SUCCESS; }

// Reads the list through the live state, so after Run it walks the moved list. It copies the
// descriptors out and stops at the first entry the reader rejects.
std::vector<EFI_HOB_MEMORY_ALLOCATION_HEADER> Allocations(EarlyMachine& machine) {
  std::vector<EFI_HOB_MEMORY_ALLOCATION_HEADER> found;
  HobReader reader(machine.State().Heap().List());
  while (auto hob = reader.Next()) {
    if (!*hob) break;
    if ((*hob)->type == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      found.push_back((*hob)->As<EFI_HOB_MEMORY_ALLOCATION>()->AllocDescriptor);
    }
  }
  return found;
}

// A notification is a plain function without a context of its own, so the count is global and the
// test resets it before use.
int g_memory_announcements = 0;

EFI_STATUS EFIAPI CountAnnouncement(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  ++g_memory_announcements;
  return EFI_SUCCESS;
}

TEST(MemorySwitch, HeapStackPagesAndIdtMoveAndWhatNamedThemFollows) {
  // Static, so that the module's lambda can use it without a capture; the same holds for the
  // notify descriptor.
  static EFI_PHYSICAL_ADDRESS temporary_page = 0;
  static EFI_PEI_NOTIFY_DESCRIPTOR announcement = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID*>(&EFI_PEI_MEMORY_DISCOVERED_PPI_GUID), CountAnnouncement};
  g_memory_announcements = 0;
  EarlyMachine machine;
  // Mark the IDT, to see it copied.
  std::memset(hw::PhysicalPointer(early_test::kIdt), 0x6B, 0x100);
  machine.AddModule(1, [](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
    // A PPI whose descriptor and GUID live in pool, and a page of temporary RAM with data in it.
    struct Pooled {
      EFI_PEI_PPI_DESCRIPTOR descriptor;
      EFI_GUID name;
    };
    void* memory = nullptr;
    EXPECT_EQ((*services)->AllocatePool(services, sizeof(Pooled), &memory), EFI_SUCCESS);
    auto* pooled = static_cast<Pooled*>(memory);
    pooled->name = PpiName(1);
    // The descriptor points at a GUID in the same pool block, so both addresses have to be
    // adjusted by the move. The interface value 0x1234 lies outside temporary RAM and must come
    // through unchanged.
    pooled->descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                          &pooled->name, reinterpret_cast<void*>(uintptr_t{0x1234})};
    EXPECT_EQ((*services)->InstallPpi(services, &pooled->descriptor), EFI_SUCCESS);
    EXPECT_EQ((*services)->NotifyPpi(services, &announcement), EFI_SUCCESS);
    EXPECT_EQ((*services)->AllocatePages(services, EfiBootServicesData, 1, &temporary_page),
              EFI_SUCCESS);
    // The pattern shows later that the contents of the page moved and not just its allocation
    // record.
    std::memset(hw::PhysicalPointer(temporary_page), 0x5A, kPage);
    return InstallMemory(nullptr, services);
  });
  machine.AddModule(2, Nothing);
  machine.Start();
  machine.Run();
  ASSERT_TRUE(machine.HandedOver());
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(g_memory_announcements, 1);

  const EFI_HOB_HANDOFF_INFO_TABLE& phit = *machine.State().Heap().Phit();
  EXPECT_TRUE(InPermanentMemory(&phit));
  EXPECT_EQ(phit.EfiMemoryBottom, kPermanentMemory);
  EXPECT_EQ(phit.EfiMemoryTop, kPermanentMemory + kPermanentMemorySize);
  // The stack takes the bottom 0x20000 bytes of permanent memory, and the heap with its hand-off
  // table starts no lower than its end.
  EXPECT_GE(hw::PhysicalAddressOf(&phit), kPermanentMemory + kPermanentStack);
  // Unsigned arithmetic makes this catch both sides: a stack pointer below permanent memory, or
  // the 0 left when no move happened, wraps to a huge value and fails.
  EXPECT_LT(machine.MovedStack() - kPermanentMemory, kPermanentStack);

  const auto allocations = Allocations(machine);
  bool stack_named = false;
  bool page_followed = false;
  for (const auto& allocation : allocations) {
    if (allocation.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID) {
      // The stack HOB has to name the new stack at its full new size, 0x20000, and not the 0x10000
      // of the temporary one.
      stack_named = allocation.MemoryBaseAddress == kPermanentMemory &&
                    allocation.MemoryLength == kPermanentStack;
    }
    if (allocation.MemoryType == EfiBootServicesData && allocation.MemoryLength == kPage &&
        InPermanentMemory(allocation.MemoryBaseAddress)) {
      page_followed = true;
      EXPECT_EQ(*static_cast<uint8_t*>(hw::PhysicalPointer(allocation.MemoryBaseAddress)), 0x5A);
      // The moved page is placed at the very top: 0x1000000 + 0x400000 - 0x1000 = 0x13FF000.
      EXPECT_EQ(allocation.MemoryBaseAddress, kPermanentMemory + kPermanentMemorySize - kPage);
    }
  }
  EXPECT_TRUE(stack_named);
  EXPECT_TRUE(page_followed);

  const hw::DescriptorTableRegister idtr = machine.Sim().idtr;
  EXPECT_TRUE(InPermanentMemory(idtr.base));
  EXPECT_EQ(idtr.limit, 0xFF);
  // The limit is the last valid offset, so 0xFF means 0x100 bytes, and the byte at 0xFF proves the
  // copy reached the end of the table.
  EXPECT_EQ(*static_cast<uint8_t*>(hw::PhysicalPointer(idtr.base + 0xFF)), 0x6B);
  // The services pointer is stored in the word just below the IDT. It has to move along with the
  // table, as the live state is found through it.
  uintptr_t below = 0;
  std::memcpy(&below, hw::PhysicalPointer(idtr.base - sizeof(uintptr_t)), sizeof(below));
  EXPECT_EQ(below, reinterpret_cast<uintptr_t>(machine.Services()));

  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  void* interface = nullptr;
  const EFI_GUID name = PpiName(1);
  const EFI_PEI_SERVICES** services = machine.Services();
  ASSERT_EQ((*services)->LocatePpi(services, &name, 0, &descriptor, &interface), EFI_SUCCESS);
  // Both the descriptor and the GUID it points to were in temporary pool. A database entry or GUID
  // pointer left unadjusted would still name the old range.
  EXPECT_TRUE(InPermanentMemory(descriptor));
  EXPECT_TRUE(InPermanentMemory(descriptor->Guid));
  EXPECT_EQ(interface, reinterpret_cast<void*>(uintptr_t{0x1234}));
}

TEST(MemorySwitch, ModulesThatAskRunAgainFromMemoryExceptOnAnS3Resume) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    EarlyMachine machine;
    static bool s3;
    // The static is shared by both passes, so it has to be assigned each time and not just
    // initialised.
    s3 = resume;
    machine.AddModule(1, [](EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services) {
      if (s3) (*services)->SetBootMode(services, BOOT_ON_S3_RESUME);
      (*services)->RegisterForShadow(file);
      return EFI_SUCCESS;
    });
    machine.AddModule(2, InstallMemory);
    machine.AddModule(3, Nothing);
    machine.Start();
    machine.Run();
    EXPECT_TRUE(machine.HandedOver());
    // Normally the memory arrives after module 2, module 1 then runs again from it, and dispatch
    // goes on with 3. The second run registers once more without causing a third. On a resume the
    // registration brings no further run.
    EXPECT_EQ(machine.Ran(),
              resume ? (std::vector<uint32_t>{1, 2, 3}) : (std::vector<uint32_t>{1, 2, 1, 3}));
  }
}

TEST(MemorySwitch, AModuleThatAsksAfterTheMoveRunsAgainAtOnce) {
  EarlyMachine machine;
  machine.AddModule(1, InstallMemory);
  machine.AddModule(2, [](EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services) {
    (*services)->RegisterForShadow(file);
    return EFI_SUCCESS;
  });
  machine.AddModule(3, Nothing);
  machine.Start();
  machine.Run();
  // Memory is already there when module 2 asks, so its second run comes before module 3. Asking
  // again in that run does not start another.
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{1, 2, 2, 3}));
}

TEST(MemorySwitch, MemoryTooSmallForStackAndHeapStopsTheBoot) {
  EarlyMachine machine;
  machine.AddModule(1, [](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
    // 0x10000 bytes would be filled by the temporary stack alone, leaving nothing for the 0x30000
    // bytes of heap.
    return (*services)->InstallPeiMemory(services, kPermanentMemory, 0x10000);
  });
  machine.Start();
  machine.Run();
  EXPECT_TRUE(machine.Stopped());
  EXPECT_TRUE(machine.Logged("too small"));
}

// A temporary-RAM provider that copies as the contract asks: the stack at the destination and
// the heap right above it. It does not switch the stack itself here: the host's stack stays.
uint64_t g_migration[3];

// Temporary RAM has the heap at the bottom and the stack above it; the destination has them the
// other way round. With permanent = 0x1010000 the stack goes to 0x1010000 and the heap to
// 0x1020000. The two therefore move by different distances, and one common offset would not adjust
// pointers into both.
EFI_STATUS EFIAPI Migrate(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS temporary,
                          EFI_PHYSICAL_ADDRESS permanent, UINTN size) {
  g_migration[0] = temporary;
  g_migration[1] = permanent;
  g_migration[2] = size;
  std::memcpy(hw::PhysicalPointer(permanent),
              hw::PhysicalPointer(temporary + early_test::kHeapSize), early_test::kStackSize);
  std::memcpy(hw::PhysicalPointer(permanent + early_test::kStackSize),
              hw::PhysicalPointer(temporary), early_test::kHeapSize);
  return EFI_SUCCESS;
}

TEST(MemorySwitch, ATemporaryRamProviderDoesTheCopy) {
  static EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI support = {Migrate};
  EarlyMachine machine;
  // This entry has no terminate flag, because the list goes on with the test's own PPIs after it.
  machine.AddSecPpi({EFI_PEI_PPI_DESCRIPTOR_PPI,
                     const_cast<EFI_GUID*>(&EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID), &support});
  machine.AddModule(1, InstallMemory);
  machine.AddModule(2, Nothing);
  machine.Start();
  machine.Run();
  ASSERT_TRUE(machine.HandedOver());
  EXPECT_EQ(machine.Ran(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(g_migration[0], early_test::kTemporaryRam);
  // The old stack is copied so that it ends where the new one ends: 0x1000000 + 0x20000 - 0x10000
  // = 0x1010000. The heap then begins exactly at the new stack's end, as the hand-off table's
  // address confirms below.
  EXPECT_EQ(g_migration[1], kPermanentMemory + kPermanentStack - early_test::kStackSize);
  EXPECT_EQ(g_migration[2], early_test::kTemporaryRamSize);
  const EFI_HOB_HANDOFF_INFO_TABLE& phit = *machine.State().Heap().Phit();
  EXPECT_EQ(hw::PhysicalAddressOf(&phit), kPermanentMemory + kPermanentStack);
  // The state lies on the stack, so it has to be found in the copied part afterwards.
  EXPECT_TRUE(InPermanentMemory(&machine.State()));
}

}  // namespace
