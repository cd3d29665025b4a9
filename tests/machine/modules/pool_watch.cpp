// The pool command of the test image: it wraps the boot services' AllocatePool and FreePool so
// that a machine test can count the pool blocks that the shell holds and make one of its
// allocations fail.
//   pool watch   from now on, follows the blocks of the shell image that runs this command
//   pool fail N  the Nth allocation of that shell from now on fails, once (0: none)
//   pool live    prints "serial S, live L, A allocations, F failed (at +R ...)": allocations
//                since pool watch, blocks held, allocations and failures since the last pool
//                fail, and where in the image the failed call and its callers return to, as far
//                as the stack shows it (for the debugger)
//   pool list S  prints the blocks held that were allocated after serial S, each with the same
//                trace of its allocation
// Only the shell's own calls are followed, found by their return address inside its image, so
// the drivers it calls keep their memory and a failure lands in the shell's code.
#include "tests/machine/modules/pool_watch.h"

#include "base/print/format.h"
#include "base/string/bounded.h"
#include "base/wide_string.h"
#include "uefi/loaded_image.h"

namespace {

// Open addressing over pages of its own: blocks are found again by FreePool without any pool.
constexpr UINTN kSlots = 32768;
constexpr UINTN kEmpty = 0;
constexpr UINTN kRemoved = 1;
constexpr UINTN kTraceWords = 8;
constexpr UINTN kStackWords = 1024;

// A block the shell holds: when it was allocated (counting every allocation since pool watch)
// and, for the debugger, the words on the stack at that moment that point into the image.
struct Slot {
  UINTN block;
  UINTN serial;
  UINTN trace[kTraceWords];
};
constexpr UINTN kTablePages = (kSlots * sizeof(Slot) + 4095) / 4096;

struct Watch {
  EFI_BOOT_SERVICES* boot = nullptr;
  EFI_STATUS(EFIAPI* allocate)(EFI_MEMORY_TYPE, UINTN, void**) = nullptr;
  EFI_STATUS(EFIAPI* release)(void*) = nullptr;
  Slot* slots = nullptr;
  UINTN serial = 0;
  UINTN low = 0;
  UINTN high = 0;
  UINTN live = 0;
  UINTN allocations = 0;
  UINTN fail_at = 0;
  UINTN failed = 0;
  // Words on the stack at the failed call that point into the image, from its start: its
  // return address and those of its callers, with stray values among them (for the debugger).
  UINTN failed_at[kTraceWords] = {};
};

constinit Watch g_watch;

UINTN SlotOf(UINTN block) { return (block >> 3) * 2654435761u % kSlots; }

bool FromShell(void* return_address) {
  const auto address = reinterpret_cast<UINTN>(return_address);
  return address >= g_watch.low && address < g_watch.high;
}

// The caller's return address and the words above it on the stack that point into the image,
// as offsets from its start.
[[gnu::noinline]] void Trace(void* caller, const UINTN* stack, UINTN (&trace)[kTraceWords]) {
  trace[0] = reinterpret_cast<UINTN>(caller) - g_watch.low;
  UINTN found = 1;
  for (UINTN word = 0; word < kStackWords && found < kTraceWords; ++word) {
    if (FromShell(reinterpret_cast<void*>(stack[word]))) trace[found++] = stack[word] - g_watch.low;
  }
  for (; found < kTraceWords; ++found) trace[found] = 0;
}

void Remember(UINTN block, void* caller, const UINTN* stack) {
  for (UINTN probe = 0, slot = SlotOf(block); probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
    Slot& entry = g_watch.slots[slot];
    if (entry.block == kEmpty || entry.block == kRemoved) {
      entry.block = block;
      entry.serial = g_watch.serial;
      Trace(caller, stack, entry.trace);
      ++g_watch.live;
      return;
    }
  }
}

void Forget(UINTN block) {
  for (UINTN probe = 0, slot = SlotOf(block); probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
    Slot& entry = g_watch.slots[slot];
    if (entry.block == kEmpty) return;
    if (entry.block == block) {
      entry.block = kRemoved;
      --g_watch.live;
      return;
    }
  }
}

EFI_STATUS EFIAPI WatchedAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  void* const caller = __builtin_return_address(0);
  if (!FromShell(caller)) return g_watch.allocate(type, size, buffer);
  const auto* stack = static_cast<const UINTN*>(__builtin_frame_address(0));
  ++g_watch.allocations;
  ++g_watch.serial;
  if (g_watch.allocations == g_watch.fail_at) {
    ++g_watch.failed;
    Trace(caller, stack, g_watch.failed_at);
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS status = g_watch.allocate(type, size, buffer);
  if (!EFI_ERROR(status)) {
    const EFI_TPL old = g_watch.boot->RaiseTPL(TPL_HIGH_LEVEL);
    Remember(reinterpret_cast<UINTN>(*buffer), caller, stack);
    g_watch.boot->RestoreTPL(old);
  }
  return status;
}

EFI_STATUS EFIAPI WatchedFreePool(void* buffer) {
  const EFI_STATUS status = g_watch.release(buffer);
  if (!EFI_ERROR(status)) {
    const EFI_TPL old = g_watch.boot->RaiseTPL(TPL_HIGH_LEVEL);
    Forget(reinterpret_cast<UINTN>(buffer));
    g_watch.boot->RestoreTPL(old);
  }
  return status;
}

void Patch(EFI_BOOT_SERVICES* boot) {
  g_watch.boot = boot;
  g_watch.allocate = boot->AllocatePool;
  g_watch.release = boot->FreePool;
  boot->AllocatePool = WatchedAllocatePool;
  boot->FreePool = WatchedFreePool;
  boot->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  boot->CalculateCrc32(boot, boot->Hdr.HeaderSize, &crc);
  boot->Hdr.CRC32 = crc;
}

// The loaded image that holds the code at the address.
bool FindImage(EFI_BOOT_SERVICES* boot, UINTN address, UINTN* low, UINTN* high) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  if (EFI_ERROR(boot->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) {
    return false;
  }
  bool found = false;
  for (UINTN index = 0; index < count && !found; ++index) {
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    if (EFI_ERROR(boot->HandleProtocol(handles[index], &guid, reinterpret_cast<void**>(&image)))) {
      continue;
    }
    const auto base = reinterpret_cast<UINTN>(image->ImageBase);
    if (address >= base && address - base < image->ImageSize) {
      *low = base;
      *high = base + static_cast<UINTN>(image->ImageSize);
      found = true;
    }
  }
  boot->FreePool(handles);
  return found;
}

EFI_STATUS Say(EFI_SHELL_PROTOCOL* shell, EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
               const CHAR16* text) {
  UINTN size = WideStrLength(text) * sizeof(CHAR16);
  return shell->WriteFile(parameters->StdOut, &size, const_cast<CHAR16*>(text));
}

UINTN Decimal(const CHAR16* digits) {
  UINTN value = 0;
  for (; *digits >= u'0' && *digits <= u'9'; ++digits) value = value * 10 + (*digits - u'0');
  return value;
}

SHELL_STATUS EFIAPI RunPool(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE* system,
                            EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  const WideView what = parameters->Argv[1];
  EFI_BOOT_SERVICES* const boot = system->BootServices;
  if (what == u"watch") {
    if (g_watch.slots == nullptr) {
      EFI_PHYSICAL_ADDRESS pages = 0;
      if (EFI_ERROR(
              boot->AllocatePages(AllocateAnyPages, EfiBootServicesData, kTablePages, &pages))) {
        return SHELL_OUT_OF_RESOURCES;
      }
      g_watch.slots = reinterpret_cast<Slot*>(static_cast<UINTN>(pages));
    }
    UINTN low = 0;
    UINTN high = 0;
    if (!FindImage(boot, reinterpret_cast<UINTN>(__builtin_return_address(0)), &low, &high)) {
      return SHELL_NOT_FOUND;
    }
    const EFI_TPL old = boot->RaiseTPL(TPL_HIGH_LEVEL);
    for (UINTN slot = 0; slot < kSlots; ++slot) g_watch.slots[slot].block = kEmpty;
    g_watch.serial = g_watch.live = g_watch.allocations = g_watch.fail_at = g_watch.failed = 0;
    for (UINTN& word : g_watch.failed_at) word = 0;
    g_watch.low = low;
    g_watch.high = high;
    boot->RestoreTPL(old);
    if (g_watch.boot == nullptr) Patch(boot);
    (void)Say(shell, parameters, u"watching\r\n");
  } else if (what == u"fail" && parameters->Argc > 2) {
    g_watch.allocations = g_watch.failed = 0;
    for (UINTN& word : g_watch.failed_at) word = 0;
    g_watch.fail_at = Decimal(parameters->Argv[2]);
  } else if (what == u"live") {
    const UINTN live = g_watch.live;
    const UINTN allocations = g_watch.allocations;
    const UINTN failed = g_watch.failed;
    CHAR16 line[100];
    FormatWide(line, sizeof(line), u"serial %lu, live %lu, %lu allocations, %lu failed (at",
               static_cast<UINT64>(g_watch.serial), static_cast<UINT64>(live),
               static_cast<UINT64>(allocations), static_cast<UINT64>(failed));
    (void)Say(shell, parameters, line);
    for (UINTN word : g_watch.failed_at) {
      FormatWide(line, sizeof(line), u" +0x%lX", static_cast<UINT64>(word));
      (void)Say(shell, parameters, line);
    }
    FormatWide(line, sizeof(line), u")\r\n");
    (void)Say(shell, parameters, line);
  } else if (what == u"list" && parameters->Argc > 2) {
    // Blocks held that were allocated after the given serial number, each with its trace.
    const UINTN after = Decimal(parameters->Argv[2]);
    CHAR16 line[100];
    for (UINTN slot = 0; slot < kSlots; ++slot) {
      const Slot entry = g_watch.slots[slot];
      if (entry.block == kEmpty || entry.block == kRemoved || entry.serial <= after) continue;
      FormatWide(line, sizeof(line), u"block %lu:", static_cast<UINT64>(entry.serial));
      (void)Say(shell, parameters, line);
      for (UINTN word : entry.trace) {
        FormatWide(line, sizeof(line), u" +0x%lX", static_cast<UINT64>(word));
        (void)Say(shell, parameters, line);
      }
      (void)Say(shell, parameters, u"\r\n");
    }
  } else {
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

CHAR16* EFIAPI NoHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, const CHAR8*) { return nullptr; }

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_pool = {u"pool", RunPool, NoHelp};

}  // namespace

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* PoolCommand() { return &g_pool; }
