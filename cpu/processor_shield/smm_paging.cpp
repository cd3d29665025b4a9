#include "cpu/processor_shield/smm_paging.h"

#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/crash_dump.h"
#include "cpu/processor_shield/lock_down.h"
#include "pei/lib/local_apic.h"
#include "uefi/system_table.h"

extern "C" uint8_t ZeraSmmFaultTask[];

namespace shield {
namespace {

constexpr UINT64 kPage = EFI_PAGE_SIZE;
constexpr UINT64 kPageFaultGate = UINT64{cpu::kPageFaultVector} * kIdtGateBytes;
// A present task gate, in the high half of an IDT gate.
constexpr UINT64 kPresentTaskGate = 0x85;

// Where a 32-bit TSS keeps what the fault task starts with, and what a task switch saved.
constexpr size_t kTssCr3 = 28, kTssEip = 32, kTssEflags = 36, kTssEax = 40, kTssEcx = 44,
                 kTssEdx = 48, kTssEbx = 52, kTssEsp = 56, kTssEbp = 60, kTssEsi = 64, kTssEdi = 68,
                 kTssEs = 72, kTssCs = 76, kTssSs = 80, kTssDs = 84, kTssFs = 88, kTssGs = 92;

constinit ProcessorShield* g_shield = nullptr;
constinit SmmPageTable g_table;
// Once lock-down made the table read-only, a change lets itself write it for that moment.
constinit bool g_table_locked = false;

// Page-table pages come from SMRAM.
class SmramPages final : public cpu::PageTablePages {
 public:
  uint64_t AllocateZeroedPage() override {
    EFI_PHYSICAL_ADDRESS page = 0;
    if (g_shield->smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &page) !=
        EFI_SUCCESS) {
      return 0;
    }
    std::memset(hw::PhysicalPointer(page), 0, kPage);
    return page;
  }
};
constinit SmramPages g_pages;

void ReloadCr3(void*) {
  if (hw::ReadCr3() == g_table.Root()) hw::WriteCr3(g_table.Root());
}

UINT32 TssWord(UINT64 tss, size_t offset) { return hw::Read32(tss + offset); }

bool HasExecuteDisable() {
  return hw::Cpuid(0x80000000).eax >= 0x80000001 && (hw::Cpuid(0x80000001).edx & (1u << 20)) != 0;
}

Result<SmmPageTable> BuildIdentityMap(const ProcessorShield& shield, SmmPageTable::Use use) {
  return SmmPageTable::Build(
      g_pages, {shield.stacks, shield.slot_count, kStackAreaSize, kGuardOffset, HasExecuteDisable(),
                shield.encryption_mask, use});
}

// Clears CR0.WP for its scope, so that the read-only table can be written.
class TableWrites {
 public:
  explicit TableWrites(bool needed) : cr0_(hw::ReadCr0()), needed_(needed) {
    if (needed_) hw::WriteCr0(cr0_ & ~kCr0WriteProtect);
  }
  ~TableWrites() {
    if (needed_) hw::WriteCr0(cr0_);
  }
  TableWrites(const TableWrites&) = delete;
  TableWrites& operator=(const TableWrites&) = delete;

 private:
  static constexpr uintptr_t kCr0WriteProtect = 1u << 16;
  uintptr_t cr0_;
  bool needed_;
};

}  // namespace

Result<UINT64> BuildSmmPageTable(ProcessorShield& shield, UINT64 gdts, size_t gdt_stride,
                                 UINT64 idt) {
  g_shield = &shield;
  g_table = TRY(BuildIdentityMap(shield, SmmPageTable::Use::kSmm));
  const UINT64 root = g_table.Root();
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    // The fault task of this slot: the SMM page table, flat segments, the stack's first page.
    const UINT64 tss = gdts + UINT64{slot} * gdt_stride + kGdtBytes + kTssBytes;
    hw::Write32(tss + kTssCr3, static_cast<UINT32>(root));
    hw::Write32(tss + kTssEip, static_cast<UINT32>(reinterpret_cast<uintptr_t>(ZeraSmmFaultTask)));
    hw::Write32(tss + kTssEflags, 2);
    hw::Write32(tss + kTssEsp, static_cast<UINT32>(shield.stacks + slot * kStackAreaSize + kPage));
    hw::Write32(tss + kTssCs, kSmmCodeSelector);
    for (size_t segment : {kTssSs, kTssDs, kTssEs, kTssFs, kTssGs})
      hw::Write32(tss + segment, kSmmDataSelector);
  }
  // A task gate on the fault task's selector.
  hw::Write64(idt + kPageFaultGate, (UINT64{kFaultTssSelector} << 16) | (kPresentTaskGate << 40));
  return root;
}

Result<UINT64> BuildResumePageTable(const ProcessorShield& shield) {
  return TRY(BuildIdentityMap(shield, SmmPageTable::Use::kOtherCr3)).Root();
}

EFI_STATUS GetMemoryAttributes(UINT64 base, UINT64 length, UINT64* attributes) {
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  return g_table.Attributes(base, length, *attributes);
}

void FlushTlbs() {
  ReloadCr3(nullptr);
  for (UINT32 slot = 0; slot < g_shield->slot_count; ++slot) {
    (void)DispatchToAp(ReloadCr3, slot, nullptr, true, nullptr);
  }
}

EFI_STATUS ChangeMemoryAttributes(UINT64 base, UINT64 length, UINT64 attributes, bool set,
                                  bool flush) {
  bool changed = false;
  EFI_STATUS status = EFI_SUCCESS;
  {
    const TableWrites writes(g_table_locked);
    status = g_table.Change(base, length, attributes, set, changed);
    // A split took a page that is not yet read-only.
    if (g_table_locked && changed && !g_table.MakeItselfReadOnly()) status = EFI_UNSUPPORTED;
  }
  if (changed && flush) FlushTlbs();
  return status;
}

Result<> LockPageTable() {
  {
    const TableWrites writes(true);
    TRY(g_table.MakeItselfReadOnly());
  }
  g_table_locked = true;
  return {};
}

extern "C" [[noreturn]] void EFIAPI ZeraSmmPageFault(UINT32 error_code) {
  AcquireLock(*g_shield->fault_lock);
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
  context.Tr = kTssSelector;
  context.Gdtr[0] = static_cast<UINT32>(gdtr.base);
  context.Gdtr[1] = gdtr.limit;
  cpu::InitializeDumpSerialPort();
  cpu::PrintContextDump<cpu::Ia32Arch>(cpu::kPageFaultVector, pei::ReadApicId(), context);
  // Each slot has its GDT copy, so the one loaded names the faulting processor.
  const ProcessorShield& shield = *g_shield;
  const UINT64 slot = (gdtr.base - shield.gdts) / shield.gdt_stride;
  const FaultSite site = {fault, error_code, shield.stacks + slot * kStackAreaSize + kGuardOffset,
                          context.Eip};
  const FaultCause cause = CauseOfFault(site, shield.smrr, SmramRanges(), CapturedRanges());
  cpu::SendDumpLine(FaultCauseLine(cause));
  if (const auto image = ImageToReport(site, cause)) cpu::PrintImageReport(*image);
  for (;;) hw::Halt();
}

}  // namespace shield
