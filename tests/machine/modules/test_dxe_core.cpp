// A stand-in DXE core for the test image: checks the HOB list it is entered with and says what
// it found, then stops. It shows that the early phase reaches DXE with a list that a DXE core
// can walk: the hand-off table first, the stack it runs on named, its own image described.
#include "base/hob_list.h"
#include "cpu/lib/mp_core_data.h"
#include "pcd/lib/database_format.h"
#include "tests/machine/modules/early_test_support.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/security_phase.h"

namespace {

// Checks the start of the HOB list, then walks it and prints two summary lines before halting for
// good. ZeraModuleEntry derives the list's bounds from the hand-off table and gathers memory facts
// in a Findings. SayHandOffRecords then goes over the same bytes with its own reader and GUID
// lookups. Nothing is changed in the list, and a record that is absent shows up as a zero in the
// output.
constexpr EFI_GUID kMemoryLogGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};

constexpr EFI_GUID kMemoryUsageGuid = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};
constexpr EFI_GUID kMicrocodePatchGuid = {
    0xD178F11D, 0x8716, 0x418E, {0xA1, 0x31, 0x96, 0x7D, 0x2A, 0xC4, 0x28, 0x43}};

// How many GUID HOBs of this name the list holds.
uint32_t CountOf(ByteView list, const EFI_GUID& name) {
  uint32_t count = 0;
  while (true) {
    // The running count doubles as the index of the match to fetch. With two matches, indexes 0
    // and 1 succeed, index 2 finds nothing and 2 is returned. A lookup error ends the count in the
    // same way.
    const auto found = FindGuidHob(list, name, count);
    if (!found || !*found) return count;
    ++count;
  }
}

// The GUID HOBs the DXE phase relies on, the processors that MP_CORE_DATA counts, the processor
// count of the health record and the CPU HOB's address width.
void SayHandOffRecords(ByteView list) {
  uint32_t processors = 0;
  // The HOB carries the 8-byte address of the structure, not the structure itself, so the size is
  // checked for one UINT64 and the address is then followed.
  if (const auto core = FindGuidHob(list, cpu::MP_CORE_DATA_HOB_GUID);
      core && *core && (*core)->data.size() >= sizeof(UINT64)) {
    const auto address = static_cast<uintptr_t>(LoadFrom<UINT64>((*core)->data));
    processors = reinterpret_cast<const cpu::MP_CORE_DATA*>(address)->CpuCount;
  }
  uint32_t health = 0;
  if (const auto record = FindGuidHob(list, EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID);
      record && *record && (*record)->data.size() >= sizeof(UINT32)) {
    health = LoadFrom<UINT32>((*record)->data);
  }
  uint32_t address_bits = 0;
  uint32_t cpu_hobs = 0;
  // A reader moves forward as it is used, so this walk needs a fresh one. The loop ends at the end
  // of the list or at the first error.
  HobReader reader(list);
  for (auto hob = reader.Next(); hob && *hob; hob = reader.Next()) {
    if ((*hob)->type != EFI_HOB_TYPE_CPU) continue;
    if (const auto cpu = (*hob)->As<EFI_HOB_CPU>()) {
      ++cpu_hobs;
      // With several CPU HOBs the last one's width is kept; the printed count reveals such a case.
      address_bits = cpu->SizeOfMemorySpace;
    }
  }
  Say("Zera test: hand-off records: memory usage %u, token database %u, MP_CORE_DATA %u with %u "
      "processors, microcode %u, processor health %u for %u processors, %u CPU HOB with %u "
      "address bits\n",
      CountOf(list, kMemoryUsageGuid), CountOf(list, kPcdDatabaseHobGuid),
      CountOf(list, cpu::MP_CORE_DATA_HOB_GUID), processors, CountOf(list, kMicrocodePatchGuid),
      CountOf(list, EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID), health, cpu_hobs, address_bits);
}

struct Findings {
  uint32_t hobs = 0;
  uint32_t ram_ranges = 0;
  uint32_t stacks = 0;
  bool on_named_stack = false;
  bool own_image = false;
  uint32_t status_codes = 0;
};

}  // namespace

extern "C" [[noreturn]] void EFIAPI ZeraModuleEntry(void* hob_list) {
  serial_log::Initialize();
  const auto* phit = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(hob_list);
  // The end address in the table means something only if this really is a hand-off HOB of the
  // known version, so that is settled before the list is measured.
  if (phit == nullptr || phit->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      phit->Version != EFI_HOB_HANDOFF_TABLE_VERSION) {
    Say("Zera test: DXE core entered without a HOB list\n");
    for (;;) asm volatile("cli; hlt");
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(hob_list);
  // The end field points at the closing HOB, and the extra 8 bytes take in that HOB's header. A
  // list at 0x1000 whose field says 0x1500 is 0x508 bytes long.
  const ByteView list = BytesAt(hob_list, static_cast<size_t>(phit->EfiEndOfHobList + 8 - start));
  // One address inside the running code and one inside the current stack frame are enough to tell
  // which allocations hold this image and this stack.
  const auto here = reinterpret_cast<uintptr_t>(&ZeraModuleEntry);
  const auto stack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  Findings found;
  HobReader reader(list);
  for (auto hob = reader.Next(); hob && *hob; hob = reader.Next()) {
    ++found.hobs;
    if (const auto ram = (*hob)->As<EFI_HOB_RESOURCE_DESCRIPTOR>();
        (*hob)->type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && ram &&
        ram->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
      ++found.ram_ranges;
    }
    if ((*hob)->type == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      const auto allocation = (*hob)->As<EFI_HOB_MEMORY_ALLOCATION>();
      if (!allocation) continue;
      const auto& block = allocation->AllocDescriptor;
      // The base is compared first so that the unsigned subtraction can't wrap, and no sum of base
      // and length can overflow. For base 0x100000 and length 0x20000, 0x11FFFF is inside and
      // 0x120000 is not.
      const bool holds_stack =
          stack >= block.MemoryBaseAddress && stack - block.MemoryBaseAddress < block.MemoryLength;
      const bool holds_image =
          here >= block.MemoryBaseAddress && here - block.MemoryBaseAddress < block.MemoryLength;
      if (block.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID) {
        ++found.stacks;
        // Once true it stays true, so a further stack HOB that doesn't hold the current stack
        // can't undo the finding.
        found.on_named_stack = found.on_named_stack || holds_stack;
      }
      if (block.Name == EFI_HOB_MEMORY_ALLOC_MODULE_GUID && holds_image) found.own_image = true;
    }
  }
  // The size check covers both 16-bit loads, at offsets 0 and 2. The total counts 85 for each
  // packet: 2 packets and 10 records give 180.
  if (const auto log = FindGuidHob(list, kMemoryLogGuid); log && *log && (*log)->data.size() >= 8) {
    const auto packets = LoadFrom<UINT16>((*log)->data, 0);
    const auto records = LoadFrom<UINT16>((*log)->data, 2);
    found.status_codes = packets * 85u + records;
  }
  SayHandOffRecords(list);
  Say("Zera test: DXE core entered with %u HOBs, %u RAM ranges, %u stack HOB%a%a%a, "
      "%u status codes logged\n",
      found.hobs, found.ram_ranges, found.stacks, found.stacks == 1 ? "" : "s",
      found.on_named_stack ? ", on the named stack" : ", not on the named stack",
      found.own_image ? ", its image described" : ", its image not described", found.status_codes);
  // Interrupts are off, but a non-maskable one can still end the halt, hence the loop.
  for (;;) asm volatile("cli; hlt");
}
