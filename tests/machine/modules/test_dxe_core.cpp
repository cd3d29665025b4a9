// A stand-in DXE core for the test image: checks the HOB list it is entered with and says what
// it found, then stops. It shows that the early phase reaches DXE with a list that a DXE core
// can walk: the hand-off table first, the stack it runs on named, its own image described.
#include "base/hob_list.h"
#include "tests/machine/modules/early_test_support.h"
#include "uefi/pi/hob.h"

namespace {

constexpr EFI_GUID kMemoryLogGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};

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
  if (phit == nullptr || phit->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      phit->Version != EFI_HOB_HANDOFF_TABLE_VERSION) {
    Say("Zera test: DXE core entered without a HOB list\n");
    for (;;) asm volatile("cli; hlt");
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(hob_list);
  const ByteView list = BytesAt(hob_list, static_cast<size_t>(phit->EfiEndOfHobList + 8 - start));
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
      const bool holds_stack =
          stack >= block.MemoryBaseAddress && stack - block.MemoryBaseAddress < block.MemoryLength;
      const bool holds_image =
          here >= block.MemoryBaseAddress && here - block.MemoryBaseAddress < block.MemoryLength;
      if (block.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID) {
        ++found.stacks;
        found.on_named_stack = found.on_named_stack || holds_stack;
      }
      if (block.Name == EFI_HOB_MEMORY_ALLOC_MODULE_GUID && holds_image) found.own_image = true;
    }
  }
  if (const auto log = FindGuidHob(list, kMemoryLogGuid); log && *log && (*log)->data.size() >= 8) {
    const auto packets = LoadFrom<UINT16>((*log)->data, 0);
    const auto records = LoadFrom<UINT16>((*log)->data, 2);
    found.status_codes = packets * 85u + records;
  }
  Say("Zera test: DXE core entered with %u HOBs, %u RAM ranges, %u stack HOB%a%a%a, "
      "%u status codes logged\n",
      found.hobs, found.ram_ranges, found.stacks, found.stacks == 1 ? "" : "s",
      found.on_named_stack ? ", on the named stack" : ", not on the named stack",
      found.own_image ? ", its image described" : ", its image not described", found.status_codes);
  for (;;) asm volatile("cli; hlt");
}
