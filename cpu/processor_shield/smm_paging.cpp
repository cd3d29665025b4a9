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
                 kTssEdx = 48, kTssEbx = 52, kTssEsp = 56, kTssEbp = 60, kTssEsi = 64,
                 kTssEdi = 68, kTssEs = 72, kTssCs = 76, kTssSs = 80, kTssDs = 84, kTssFs = 88,
                 kTssGs = 92;

constinit volatile UINT32 g_fault_lock = 1;
constinit ProcessorShield* g_shield = nullptr;

UINT32 TssWord(UINT64 tss, size_t offset) { return hw::Read32(tss + offset); }

}  // namespace

Result<UINT64> BuildSmmPageTable(ProcessorShield& shield, UINT64 gdts, size_t gdt_stride,
                                 UINT64 idt) {
  g_shield = &shield;
  const UINT64 stacks_end = shield.stacks + UINT64{shield.slot_count} * kStackAreaSize;
  const UINT64 first_region = shield.stacks / kLargePage;
  const UINT64 last_region = (stacks_end - 1) / kLargePage;
  const UINT64 tables = last_region - first_region + 1;
  EFI_PHYSICAL_ADDRESS memory = 0;
  TRY(FromStatus(shield.smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData,
                                               5 + tables, &memory)));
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

    // The fault task of this slot: the SMM page table, flat segments, the stack's first page.
    const UINT64 tss = gdts + slot * gdt_stride + kGdtBytes + kTssBytes;
    hw::Write32(tss + kTssCr3, static_cast<UINT32>(pdpt));
    hw::Write32(tss + kTssEip, static_cast<UINT32>(reinterpret_cast<uintptr_t>(ZeraSmmFaultTask)));
    hw::Write32(tss + kTssEflags, 2);
    hw::Write32(tss + kTssEsp, static_cast<UINT32>(shield.stacks + slot * kStackAreaSize + kPage));
    hw::Write32(tss + kTssCs, 0x08);
    for (size_t segment : {kTssSs, kTssDs, kTssEs, kTssFs, kTssGs}) hw::Write32(tss + segment, 0x20);
  }
  // Vector 14: a task gate on the fault task's selector.
  hw::Write64(idt + 14 * 8, (UINT64{0x48} << 16) | (UINT64{0x85} << 40));
  return pdpt;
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
