#include "cpu/processor_shield/smm_paging.h"

#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/crash_dump.h"
#include "pei/lib/local_apic.h"

extern "C" uint8_t ZeraSmmFaultTask[];

namespace shield {
namespace {

constexpr UINT64 kPage = 0x1000;
constexpr UINT64 kLargePage = 0x200000;
constexpr UINT64 kLargeAttributes = 0xE7;  // present, writable, user, accessed, dirty, large
constexpr UINT64 kPageAttributes = 0x67;   // present, writable, user, accessed, dirty
constexpr UINT64 kPresent = 1;
constexpr size_t kGdtBytes = 80;
constexpr size_t kTssBytes = 104;

// Where a 32-bit TSS keeps what the fault task starts with, and what a task switch saved.
constexpr size_t kTssCr3 = 28, kTssEip = 32, kTssEflags = 36, kTssEax = 40, kTssEcx = 44,
                 kTssEdx = 48, kTssEbx = 52, kTssEsp = 56, kTssEbp = 60, kTssEsi = 64, kTssEdi = 68,
                 kTssEs = 72, kTssCs = 76, kTssSs = 80, kTssDs = 84, kTssFs = 88, kTssGs = 92;

constinit volatile UINT32 g_fault_lock = 1;
constinit ProcessorShield* g_shield = nullptr;
constinit UINT64 g_root = 0;
constinit bool g_execute_disable = false;

constexpr UINT64 kWritable = 1u << 1;
constexpr UINT64 kLarge = 1u << 7;
constexpr UINT64 kNoExecute = UINT64{1} << 63;
constexpr UINT64 kAddressMask = 0x000FFFFFFFFFF000ull;
constexpr UINT64 k4Gb = UINT64{1} << 32;

// The entry that maps `address`, and the size of what it maps.
struct Mapping {
  UINT64 entry_address;
  UINT64 size;
};

Mapping Walk(UINT64 address) {
  const UINT64 pdpte = hw::Read64(g_root + (address >> 30) * 8);
  const UINT64 directory = pdpte & kAddressMask;
  const UINT64 pde_address = directory + ((address >> 21) & 511) * 8;
  const UINT64 pde = hw::Read64(pde_address);
  if ((pde & kPresent) == 0 || (pde & kLarge) != 0) return {pde_address, kLargePage};
  return {(pde & kAddressMask) + ((address >> 12) & 511) * 8, kPage};
}

UINT64 AttributesOf(UINT64 entry) {
  UINT64 attributes = 0;
  if ((entry & kPresent) == 0) attributes |= 0x2000;
  if ((entry & kWritable) == 0) attributes |= 0x20000;
  if ((entry & kNoExecute) != 0) attributes |= 0x4000;
  return attributes;
}

// A 2 MB page becomes a table of 512 pages with the same bits.
Result<> Split(UINT64 pde_address) {
  const UINT64 pde = hw::Read64(pde_address);
  EFI_PHYSICAL_ADDRESS table = 0;
  TRY(FromStatus(
      g_shield->smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &table)));
  const UINT64 inherited = pde & (0x7F & ~kLarge) & ~UINT64{0x80};
  for (UINT64 entry = 0; entry < 512; ++entry) {
    hw::Write64(table + entry * 8, ((pde & kAddressMask & ~(kLargePage - 1)) + entry * kPage) |
                                       inherited | (pde & kNoExecute));
  }
  hw::Write64(pde_address, table | kPageAttributes);
  return {};
}

void ReloadCr3(void*) {
  if (hw::ReadCr3() == g_root) hw::WriteCr3(g_root);
}

UINT32 TssWord(UINT64 tss, size_t offset) { return hw::Read32(tss + offset); }

// The low 4 GB in 2 MB pages, with 4 KB pages over the stacks and each SMI stack's guard page
// not present. Returns the root.
Result<UINT64> BuildIdentityMap(const ProcessorShield& shield) {
  const UINT64 stacks_end = shield.stacks + UINT64{shield.slot_count} * kStackAreaSize;
  const UINT64 first_region = shield.stacks / kLargePage;
  const UINT64 last_region = (stacks_end - 1) / kLargePage;
  const UINT64 tables = last_region - first_region + 1;
  EFI_PHYSICAL_ADDRESS memory = 0;
  TRY(FromStatus(shield.smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 5 + tables,
                                               &memory)));
  std::memset(hw::PhysicalPointer(memory), 0, (5 + tables) * kPage);
  const UINT64 pdpt = memory;
  for (UINT64 directory = 0; directory < 4; ++directory) {
    const UINT64 address = memory + (1 + directory) * kPage;
    hw::Write64(pdpt + directory * 8, address | kPresent);
    for (UINT64 entry = 0; entry < 512; ++entry) {
      hw::Write64(address + entry * 8, ((directory * 512 + entry) * kLargePage) | kLargeAttributes);
    }
  }
  for (UINT64 region = first_region; region <= last_region; ++region) {
    const UINT64 table = memory + (5 + region - first_region) * kPage;
    for (UINT64 entry = 0; entry < 512; ++entry) {
      hw::Write64(table + entry * 8, (region * kLargePage + entry * kPage) | kPageAttributes);
    }
    const UINT64 directory = memory + (1 + region / 512) * kPage;
    hw::Write64(directory + (region % 512) * 8, table | kPageAttributes);
  }
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    const UINT64 guard = shield.stacks + slot * kStackAreaSize + kGuardOffset;
    const UINT64 region = guard / kLargePage;
    const UINT64 table = memory + (5 + region - first_region) * kPage;
    hw::Write64(table + ((guard % kLargePage) / kPage) * 8, 0);
  }
  return pdpt;
}

}  // namespace

Result<UINT64> BuildSmmPageTable(ProcessorShield& shield, UINT64 gdts, size_t gdt_stride,
                                 UINT64 idt) {
  g_shield = &shield;
  const UINT64 pdpt = TRY(BuildIdentityMap(shield));
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    // The fault task of this slot: the SMM page table, flat segments, the stack's first page.
    const UINT64 tss = gdts + slot * gdt_stride + kGdtBytes + kTssBytes;
    hw::Write32(tss + kTssCr3, static_cast<UINT32>(pdpt));
    hw::Write32(tss + kTssEip, static_cast<UINT32>(reinterpret_cast<uintptr_t>(ZeraSmmFaultTask)));
    hw::Write32(tss + kTssEflags, 2);
    hw::Write32(tss + kTssEsp, static_cast<UINT32>(shield.stacks + slot * kStackAreaSize + kPage));
    hw::Write32(tss + kTssCs, 0x08);
    for (size_t segment : {kTssSs, kTssDs, kTssEs, kTssFs, kTssGs})
      hw::Write32(tss + segment, 0x20);
  }
  // Vector 14: a task gate on the fault task's selector.
  hw::Write64(idt + 14 * 8, (UINT64{0x48} << 16) | (UINT64{0x85} << 40));
  g_root = pdpt;
  g_execute_disable =
      hw::Cpuid(0x80000000).eax >= 0x80000001 && (hw::Cpuid(0x80000001).edx & (1u << 20)) != 0;
  return pdpt;
}

Result<UINT64> BuildResumePageTable(const ProcessorShield& shield) {
  return BuildIdentityMap(shield);
}

EFI_STATUS GetMemoryAttributes(UINT64 base, UINT64 length, UINT64* attributes) {
  if (length < kPage || attributes == nullptr) return EFI_INVALID_PARAMETER;
  if (base >= k4Gb || length > k4Gb - base) return EFI_UNSUPPORTED;
  bool first = true;
  UINT64 common = 0;
  for (UINT64 address = base; address < base + length;) {
    const Mapping mapping = Walk(address);
    const UINT64 found = AttributesOf(hw::Read64(mapping.entry_address));
    if (!first && found != common) return EFI_NO_MAPPING;
    common = found;
    first = false;
    address = (address & ~(mapping.size - 1)) + mapping.size;
  }
  *attributes = common;
  return EFI_SUCCESS;
}

void FlushTlbs() {
  ReloadCr3(nullptr);
  for (UINT32 slot = 0; slot < g_shield->slot_count; ++slot) {
    (void)DispatchToAp(ReloadCr3, slot, nullptr, true, nullptr);
  }
}

EFI_STATUS ChangeMemoryAttributes(UINT64 base, UINT64 length, UINT64 attributes, bool set,
                                  bool flush) {
  if (length == 0 || base % kPage != 0 || length % kPage != 0) return EFI_INVALID_PARAMETER;
  if (base >= k4Gb || length > k4Gb - base) return EFI_UNSUPPORTED;
  if ((attributes & ~(kMemoryRp | kMemoryRo | kMemoryXp)) != 0) return EFI_INVALID_PARAMETER;
  for (UINT64 address = base; address < base + length;) {
    Mapping mapping = Walk(address);
    if (mapping.size == kLargePage &&
        (address % kLargePage != 0 || base + length - address < kLargePage)) {
      if (!Split(mapping.entry_address)) return EFI_UNSUPPORTED;
      mapping = Walk(address);
    }
    UINT64 entry = hw::Read64(mapping.entry_address);
    if ((attributes & kMemoryRp) != 0) entry = set ? entry & ~kPresent : entry | kPresent;
    if ((attributes & kMemoryRo) != 0) entry = set ? entry & ~kWritable : entry | kWritable;
    if ((attributes & kMemoryXp) != 0 && g_execute_disable) {
      entry = set ? entry | kNoExecute : entry & ~kNoExecute;
    }
    hw::Write64(mapping.entry_address, entry);
    address += mapping.size;
  }
  if (flush) FlushTlbs();
  return EFI_SUCCESS;
}

extern "C" [[noreturn]] void EFIAPI ZeraSmmPageFault(UINT32 error_code) {
  while (__atomic_exchange_n(&g_fault_lock, 2, __ATOMIC_SEQ_CST) != 1) hw::CpuPause();
  const UINT64 fault = hw::ReadCr2();
  // What the faulting code had, as the task switch left it in the first TSS of its GDT.
  const hw::DescriptorTableRegister gdtr = hw::ReadGdtr();
  const UINT64 tss = gdtr.base + kGdtBytes;
  EFI_SYSTEM_CONTEXT_IA32 context = {};
  context.ExceptionData = error_code;
  context.Cr0 = static_cast<UINT32>(hw::ReadCr0());
  context.Cr2 = static_cast<UINT32>(fault);
  context.Cr3 = TssWord(tss, kTssCr3);
  context.Cr4 = static_cast<UINT32>(hw::ReadCr4());
  context.Eip = TssWord(tss, kTssEip);
  context.Eflags = TssWord(tss, kTssEflags);
  context.Eax = TssWord(tss, kTssEax);
  context.Ecx = TssWord(tss, kTssEcx);
  context.Edx = TssWord(tss, kTssEdx);
  context.Ebx = TssWord(tss, kTssEbx);
  context.Esp = TssWord(tss, kTssEsp);
  context.Ebp = TssWord(tss, kTssEbp);
  context.Esi = TssWord(tss, kTssEsi);
  context.Edi = TssWord(tss, kTssEdi);
  context.Es = TssWord(tss, kTssEs);
  context.Cs = TssWord(tss, kTssCs);
  context.Ss = TssWord(tss, kTssSs);
  context.Ds = TssWord(tss, kTssDs);
  context.Fs = TssWord(tss, kTssFs);
  context.Gs = TssWord(tss, kTssGs);
  context.Tr = 0x40;
  context.Gdtr[0] = static_cast<UINT32>(gdtr.base);
  context.Gdtr[1] = gdtr.limit;
  cpu::InitializeDumpSerialPort();
  cpu::PrintContextDump<cpu::Ia32Arch>(cpu::kPageFaultVector, pei::ReadApicId(), context);
  const ProcessorShield& shield = *g_shield;
  bool overflow = false;
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    const UINT64 guard = shield.stacks + slot * kStackAreaSize + kGuardOffset;
    if (fault >= guard && fault < guard + kPage) overflow = true;
  }
  if (overflow) {
    cpu::SendDumpLine("SMM stack overflow!\n");
  } else {
    cpu::PrintImageReport(context.Eip);
  }
  for (;;) hw::Halt();
}

}  // namespace shield
