// ProcessorShield: the SMM processor driver. Started by the SMM core in SMRAM while DXE runs and
// SMRAM is open, it gives every processor slot an SMBASE in an 8 KB tile of SMRAM with its entry
// code, descriptor, GDT, task-state segments, stack and save state, moves the SMBASE of every
// present processor there, and publishes the configuration protocol through which the SMM
// core's entry is registered, and its services in SMM.
#include ZERA_CONFIG_HEADER

#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/services.h"
#include "cpu/lib/crash_dump.h"
#include "cpu/lib/exception_entry.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/lib/mp_core_data.h"
#include "cpu/lib/processor_vendor.h"
#include "cpu/lib/smm_resume_state.h"
#include "cpu/lib/topology.h"
#include "cpu/processor_shield/lock_down.h"
#include "cpu/processor_shield/mm_mp.h"
#include "cpu/processor_shield/processor_service.h"
#include "cpu/processor_shield/processor_shield.h"
#include "cpu/processor_shield/relocation.h"
#include "cpu/processor_shield/s3_restore.h"
#include "cpu/processor_shield/services.h"
#include "cpu/processor_shield/smm_paging.h"
#include "pcd/lib/token.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/memory_encryption.h"
#include "pei/lib/pm_timer.h"
#include "pei/lib/s3_records.h"
#include "uefi/status_code_runtime.h"
#include "uefi/system_table.h"

// The templates of smi_entry_ia32.S.
extern "C" {
extern uint8_t ZeraSmiEntry[], ZeraSmiEntryEnd[], ZeraSmiEntryFlat[], ZeraSmiEntryFlatTarget[];
extern uint8_t ZeraSmiEntryStackTop[], ZeraSmiEntryIdtr[], ZeraSmiEntryCr3[];
extern uint8_t ZeraSmiEntryGdtBase[], ZeraSmiEntryFxSave[], ZeraSmiEntryFxRestore[];
extern uint8_t ZeraSmiEntryExecuteDisable[], ZeraSmiEntryMiscEnable[];
extern uint8_t ZeraSmiEntryHandler[], ZeraSmiEntryGdtr[];
extern uint8_t ZeraRelocationStub[], ZeraRelocationStubEnd[], ZeraRelocationStubTarget[];
extern uint8_t ZeraRelocationEntry[], ZeraRelocationFlat[], ZeraRelocationFlatTarget[];
extern uint8_t ZeraRelocationStack[], ZeraRelocationHandler[];
extern uint8_t ZeraRelocationCr0[], ZeraRelocationCr3[], ZeraRelocationCr4[];
extern uint8_t ZeraRelocationGdtr[], ZeraRelocationDone[], ZeraRelocationDoneRecord[];
}

namespace shield {
namespace {

constexpr UINT64 kDefaultSmbase = 0x30000;
constexpr UINT64 kDefaultEntry = kDefaultSmbase + kEntryOffset;
constexpr UINT64 kDefaultSaveState = kDefaultSmbase + kSaveStateOffset;
constexpr size_t kDefaultEntrySaved = 32;

constexpr UINT64 kPage = EFI_PAGE_SIZE;

// {A3FF0EF5-0C28-42F5-B544-8C7DE1E80014}: who reports that SMM is being set up.
constexpr EFI_GUID kCallerId = {
    0xA3FF0EF5, 0x0C28, 0x42F5, {0xB5, 0x44, 0x8C, 0x7D, 0xE1, 0xE8, 0x00, 0x14}};

// The SMM GDT: flat code at 0x08 and 0x10, flat data at 0x18 and 0x20, 16-bit code and data,
// 64-bit code, and the two task-state segments that start-up points at their records.
constexpr UINT64 kGdtTemplate[] = {
    0,
    0x00CF9B000000FFFF,
    0x00CF9B000000FFFF,
    0x00CF93000000FFFF,
    0x00CF93000000FFFF,
    0x008F9B000000FFFF,
    0x008F93000000FFFF,
    0x00AF9B000000FFFF,
    0,
    0,
};
static_assert(sizeof(kGdtTemplate) == kGdtBytes);
constexpr size_t kGdtStride = (kGdtBytes + kTssBytes + kFaultTssBytes + 7) & ~size_t{7};

// The processor descriptor at SMBASE + 0xFB00.
struct [[gnu::packed]] CpuDescriptor {
  char signature[8];
  UINT16 size;
  UINT16 reserved_a;
  UINT16 reserved_b;
  UINT16 code_selector;
  UINT16 data_selector;
  UINT16 stack_selector;
  UINT16 other_selector;
  uint8_t zero_a[26];
  UINT64 gdt_base;
  UINT32 gdt_size;
  uint8_t zero_b[36];
};
static_assert(sizeof(CpuDescriptor) == 96);

struct [[gnu::packed]] DescriptorPointer {
  UINT16 limit;
  UINT32 base;
};

// What the routine after RSM reads: where to go back to, and which flag to set.
struct RelocationDone {
  UINT32 resume;
  UINT32 flag;
};

constinit ProcessorShield g_shield = {};
constinit RelocationDone g_done = {};
constinit volatile bool g_relocating_bsp = false;
constinit DescriptorPointer g_idtr = {};

void Patch32(uint8_t* copy, const uint8_t* field, const uint8_t* start, UINT32 value) {
  std::memcpy(copy + (field - start), &value, sizeof(value));
}
void PatchInPlace(uint8_t* field, UINT32 value) { std::memcpy(field, &value, sizeof(value)); }

UINT32 Address(const void* pointer) {
  return static_cast<UINT32>(reinterpret_cast<uintptr_t>(pointer));
}

Result<UINT64> AllocatePages(UINTN pages) {
  EFI_PHYSICAL_ADDRESS memory = 0;
  TRY(FromStatus(
      g_shield.smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, pages, &memory)));
  std::memset(hw::PhysicalPointer(memory), 0, pages * kPage);
  return memory;
}

class SmramTilePages final : public TilePages {
 public:
  Result<UINT64> Allocate(UINT64 pages) override { return AllocatePages(pages); }
  void Free(UINT64 base, UINT64 pages) override { g_shield.smst->SmmFreePages(base, pages); }
};

template <typename T>
Result<T*> AllocateArray(size_t count) {
  const UINT64 pages = (UINT64{count} * sizeof(T) + kPage - 1) / kPage;
  return static_cast<T*>(hw::PhysicalPointer(TRY(AllocatePages(pages))));
}

UINT32 SlotOfApicId(UINT32 apic_id) {
  for (UINT32 slot = 0; slot < g_shield.slot_count; ++slot) {
    if (g_shield.processors[slot].ProcessorId == apic_id) return slot;
  }
  return kNoProcessor;
}

// In SMM at the default SMBASE, on the stack of the relocation entry.
extern "C" void EFIAPI ZeraRelocateSmbase() {
  hw::LoadIdtr({g_idtr.limit, g_idtr.base});
  const UINT32 slot = SlotOfApicId(pei::ReadApicId());
  if (slot == kNoProcessor) return;
  WriteRelocatedSmbase(static_cast<UINT32>(g_shield.smbases[slot]));
  if (g_relocating_bsp) {
    // Its own SMI returns into the loop that waits for this flag; nothing else runs meanwhile.
    g_shield.rebased[slot] = 1;
    return;
  }
  // The others say so only after RSM, once the default save state is no longer theirs.
  g_done.resume = RedirectReturn(Address(ZeraRelocationDone), g_shield.save_state_width);
  g_done.flag = Address(const_cast<uint8_t*>(&g_shield.rebased[slot]));
}

void WaitRebased(UINT32 slot) {
  while (g_shield.rebased[slot] == 0) hw::CpuPause();
}

// The control registers that relocation runs with, as the resume state records them.
struct ControlRegisters {
  UINT32 cr0;
  UINT32 cr4;
};

ControlRegisters RelocateProcessors(UINT64 gdt_base) {
  const ControlRegisters control = {static_cast<UINT32>(hw::ReadCr0()),
                                    static_cast<UINT32>(hw::ReadCr4() & ~(UINT32{1} << 23))};
  PatchInPlace(ZeraRelocationCr0, control.cr0);
  PatchInPlace(ZeraRelocationCr3, static_cast<UINT32>(hw::ReadCr3()));
  PatchInPlace(ZeraRelocationCr4, control.cr4);
  const DescriptorPointer gdtr = {static_cast<UINT16>(kGdtBytes - 1),
                                  static_cast<UINT32>(gdt_base)};
  std::memcpy(ZeraRelocationGdtr, &gdtr, sizeof(gdtr));
  PatchInPlace(ZeraRelocationFlatTarget, Address(ZeraRelocationFlat));
  PatchInPlace(ZeraRelocationStack, static_cast<UINT32>(g_shield.stacks + kStackAreaSize - 4));
  PatchInPlace(ZeraRelocationHandler, Address(reinterpret_cast<void*>(ZeraRelocateSmbase)));
  PatchInPlace(ZeraRelocationStubTarget,
               static_cast<UINT32>(Address(ZeraRelocationEntry) - kDefaultSmbase));
  PatchInPlace(ZeraRelocationDoneRecord, Address(&g_done));

  uint8_t* entry = static_cast<uint8_t*>(hw::PhysicalPointer(kDefaultEntry));
  uint8_t* save_state = static_cast<uint8_t*>(hw::PhysicalPointer(kDefaultSaveState));
  uint8_t saved_entry[kDefaultEntrySaved];
  uint8_t saved_state[kSaveStateSize];
  std::memcpy(saved_entry, entry, sizeof(saved_entry));
  std::memcpy(saved_state, save_state, sizeof(saved_state));
  std::memcpy(entry, ZeraRelocationStub, ZeraRelocationStubEnd - ZeraRelocationStub);

  // One at a time: they share the default SMBASE and the relocation stack.
  const UINT32 bsp_apic_id = pei::ReadApicId();
  for (UINT32 slot = 0; slot < g_shield.present_count; ++slot) {
    const auto apic_id = static_cast<UINT32>(g_shield.processors[slot].ProcessorId);
    if (apic_id == bsp_apic_id) continue;
    g_shield.rebased[slot] = 0;
    pei::DeliverIpi(apic_id, cpu::kIpiSmi);
    WaitRebased(slot);
  }
  const UINT32 bsp = SlotOfApicId(bsp_apic_id);
  g_relocating_bsp = true;
  g_shield.rebased[bsp] = 0;
  pei::DeliverIpi(bsp_apic_id, cpu::kIpiSmi);
  WaitRebased(bsp);
  g_relocating_bsp = false;

  std::memcpy(save_state, saved_state, sizeof(saved_state));
  std::memcpy(entry, saved_entry, sizeof(saved_entry));
  return control;
}

bool ExecuteDisableOffered() {
  constexpr UINT32 kExtendedFeatures = 0x80000001;
  constexpr UINT32 kExecuteDisable = 1u << 20;  // EDX
  return hw::Cpuid(0x80000000).eax >= kExtendedFeatures &&
         (hw::Cpuid(kExtendedFeatures).edx & kExecuteDisable) != 0;
}

void PrepareTile(UINT32 slot, UINT64 gdt_base, UINT64 page_table) {
  const UINT64 smbase = g_shield.smbases[slot];
  const UINT64 stack_top = g_shield.stacks + slot * kStackAreaSize + kStackAreaSize - 4;
  auto* gdt = static_cast<uint8_t*>(hw::PhysicalPointer(gdt_base));

  CpuDescriptor descriptor = {};
  std::memcpy(descriptor.signature, "PSDSIG  ", 8);
  descriptor.size = sizeof(CpuDescriptor);
  descriptor.reserved_a = 2;
  descriptor.reserved_b = 4;
  descriptor.code_selector = kSmmCodeSelector;
  descriptor.data_selector = kSmmDataSelector;
  descriptor.stack_selector = kSmmDataSelector;
  descriptor.other_selector = kSmmDataSelector;
  descriptor.gdt_base = gdt_base;
  descriptor.gdt_size = kGdtBytes;
  std::memcpy(hw::PhysicalPointer(smbase + kDescriptorOffset), &descriptor, sizeof(descriptor));

  const size_t size = ZeraSmiEntryEnd - ZeraSmiEntry;
  auto* code = static_cast<uint8_t*>(hw::PhysicalPointer(smbase + kEntryOffset));
  std::memcpy(code, ZeraSmiEntry, size);
  const uint8_t* start = ZeraSmiEntry;
  Patch32(code, ZeraSmiEntryFlatTarget, start,
          static_cast<UINT32>(smbase + kEntryOffset + (ZeraSmiEntryFlat - start)));
  Patch32(code, ZeraSmiEntryStackTop, start, static_cast<UINT32>(stack_top));
  Patch32(code, ZeraSmiEntryIdtr, start, Address(&g_idtr));
  Patch32(code, ZeraSmiEntryCr3, start, static_cast<UINT32>(page_table));
  Patch32(code, ZeraSmiEntryGdtBase, start, static_cast<UINT32>(gdt_base));
  const UINT32 fx = Address(g_shield.fx_areas + slot * kFxAreaSize);
  Patch32(code, ZeraSmiEntryFxSave, start, fx);
  Patch32(code, ZeraSmiEntryFxRestore, start, fx);
  Patch32(code, ZeraSmiEntryHandler, start, Address(reinterpret_cast<void*>(ZeraSmiCpuEntry)));
  Patch32(code, ZeraSmiEntryExecuteDisable, start, ExecuteDisableOffered() ? 1 : 0);
  // AMD's processors have no IA32_MISC_ENABLE to turn execute-disable off with.
  Patch32(code, ZeraSmiEntryMiscEnable, start, cpu::IsAmdProcessor() ? 0 : 1);
  const DescriptorPointer gdtr = {static_cast<UINT16>(kGdtBytes - 1),
                                  static_cast<UINT32>(gdt_base)};
  std::memcpy(code + (ZeraSmiEntryGdtr - start), &gdtr, sizeof(gdtr));
  hw::Write32(stack_top, slot);
  (void)gdt;
}

// A 32-bit TSS descriptor for `base` with `limit`, as not busy.
UINT64 TssDescriptor(UINT64 base, UINT32 limit) {
  return (limit & 0xFFFF) | ((base & 0xFFFFFF) << 16) | (UINT64{0x89} << 40) |
         (UINT64{(limit >> 16) & 0xF} << 48) | (((base >> 24) & 0xFF) << 56);
}

// The exceptions of SMM end in the crash dump unless an SMM driver hooks them; the page fault
// is the fault task's (smm_paging), which nothing may hook. The handlers are installed while the
// SMM IDT is loaded for a moment in DXE, with interrupts held, and point at SMM's code segment.
Result<> InstallExceptionHandlers() {
  constexpr cpu::VectorHandoff kFaultTaskOnly[] = {
      {cpu::kPageFaultVector, cpu::VectorAttribute::kDoNotHook}};
  const bool interrupts = hw::InterruptsEnabled();
  hw::DisableInterrupts();
  const hw::DescriptorTableRegister dxe_idtr = hw::ReadIdtr();
  hw::LoadIdtr({g_idtr.limit, g_idtr.base});
  const Result<> installed = cpu::InstallExceptionHandlers(kFaultTaskOnly);
  hw::LoadIdtr(dxe_idtr);
  if (interrupts) hw::EnableInterrupts();
  TRY(installed);
  for (UINT32 vector = 0; vector < cpu::kExceptionVectorCount; ++vector) {
    hw::Write16(g_idtr.base + vector * kIdtGateBytes + 2, kSmmCodeSelector);
  }
  return {};
}

Result<UINT64> BuildGdts() {
  const UINT64 pages = (UINT64{g_shield.slot_count} * kGdtStride + kPage - 1) / kPage;
  const UINT64 base = TRY(AllocatePages(pages));
  for (UINT32 slot = 0; slot < g_shield.slot_count; ++slot) {
    const UINT64 gdt = base + UINT64{slot} * kGdtStride;
    UINT64 descriptors[std::size(kGdtTemplate)];
    std::memcpy(descriptors, kGdtTemplate, sizeof(descriptors));
    descriptors[kTssSelector / sizeof(UINT64)] = TssDescriptor(gdt + kGdtBytes, kTssBytes - 1);
    descriptors[kFaultTssSelector / sizeof(UINT64)] =
        TssDescriptor(gdt + kGdtBytes + kTssBytes, kFaultTssBytes - 1);
    std::memcpy(hw::PhysicalPointer(gdt), descriptors, sizeof(descriptors));
  }
  return base;
}

EFI_STATUS EFIAPI RegisterSmmEntry(const EFI_SMM_CONFIGURATION_PROTOCOL*,
                                   EFI_SMM_ENTRY_POINT entry) {
  g_shield.core_entry = entry;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartupThisAp(EFI_AP_PROCEDURE procedure, UINTN cpu, void* argument) {
  return DispatchToAp(procedure, cpu, argument, false, nullptr);
}

constinit EFI_SMM_RESERVED_SMRAM_REGION g_reserved[1] = {};
constinit EFI_SMM_CONFIGURATION_PROTOCOL g_configuration = {g_reserved, RegisterSmmEntry};

// The slots with their APIC ids and SMBASEs, for the hot-add handler, which finds the table
// through its configuration token.
Result<UINT64> PublishHotplugTable(const PCD_TOKEN_PROTOCOL& tokens, UINT64 tiles) {
  const UINT32 slots = g_shield.slot_count;
  const size_t bytes = smm::HotplugCpuTable::SizeFor(slots);
  const UINT64 table = TRY(AllocatePages((bytes + kPage - 1) / kPage));
  UINT32* present = TRY(AllocateArray<UINT32>(g_shield.present_count));
  for (UINT32 slot = 0; slot < g_shield.present_count; ++slot) {
    present[slot] = static_cast<UINT32>(g_shield.processors[slot].ProcessorId);
  }
  TRY(smm::HotplugCpuTable::Create({static_cast<uint8_t*>(hw::PhysicalPointer(table)), bytes},
                                   static_cast<UINT32>(table), slots,
                                   {present, g_shield.present_count}, static_cast<UINT32>(tiles)));
  TRY(FromStatus(Set(tokens, tokens::kCpuHotplugTableAddress, table)));
  return table;
}

struct Processors {
  const cpu::CpuInfoRecord* records;
  UINT32 count;
};

Result<ByteView> HobList() {
  auto* list = static_cast<const uint8_t*>(TheHobList());
  if (list == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memcpy(&handoff, list, sizeof(handoff));
  const size_t size =
      static_cast<size_t>(handoff.EfiEndOfHobList - reinterpret_cast<uintptr_t>(list)) +
      sizeof(EFI_HOB_GENERIC_HEADER);
  return ByteView(list, size);
}

Result<Processors> FindProcessors() {
  const ByteView hobs = TRY(HobList());
  const auto hob = TRY(FindGuidHob(hobs, cpu::MP_CORE_DATA_HOB_GUID));
  if (!hob) return Failure(EFI_NOT_FOUND);
  // The HOB holds the record's address; the early phase's memory still holds the record.
  const auto address = TRY(ByteReader(hob->data).Read<UINT64>());
  cpu::MP_CORE_DATA data;
  std::memcpy(&data, hw::PhysicalPointer(address), sizeof(data));
  return Processors{
      reinterpret_cast<const cpu::CpuInfoRecord*>(static_cast<uintptr_t>(data.CpuInfo)),
      data.CpuCount};
}

// The S3 restore routine. The resume enters it on the BSP, in SMRAM opened for it but outside
// SMM, on the resume stack: every processor lost its SMBASE in the sleep and is given it again,
// with its MTRRs and registers when DXE left data for them, the next SMI hands the entry context
// to the services table anew, and the routine goes back through the return path that the resume
// wrote into the record.
constinit smm::SMM_RESUME_STATE* g_resume_state = nullptr;
constinit UINT64 g_gdts = 0;

extern "C" void EFIAPI ZeraS3Restore(UINT64, UINT64) {
  const hw::DescriptorTableRegister idtr = hw::ReadIdtr();
  const UINT32 restored = StartRestoreOnAllProcessors(g_shield);
  (void)RelocateProcessors(g_gdts);
  FinishRestoreOnAllProcessors(restored);
  g_shield.restore_after_s3 = true;
  const smm::SMM_RESUME_STATE& state = *g_resume_state;
  if (state.Signature == smm::kResumeState32) {
    pei::PeiCallOnStack(state.BackEntry, state.BackContext1, state.BackContext2, state.BackStack);
  }
  // Only a 64-bit resume path could have asked for more; there is none to go back to.
  hw::LoadIdtr(idtr);
  for (;;) hw::Halt();
}

// The resume state at the start of TSEG, when the machine sleeps: the resume finds the restore
// routine there, its stack in SMRAM and the services table.
Result<> WriteResumeState(const ControlRegisters& control) {
  const ByteView hobs = TRY(HobList());
  const auto found = smm::FindResumeState(hobs);
  // Without the reserved start of TSEG the resume could never come back into SMM: S3 is on, so
  // the machine must not go on as if it could sleep.
  if (!found && found.error() == EFI_NOT_FOUND) {
    serial_log::Print("Zera: ProcessorShield found no SMRAM for the S3 resume state\n");
    for (;;) hw::CpuPause();
  }
  const UINT32 address = TRY(found);
  EFI_PHYSICAL_ADDRESS stack = 0;
  if (EFI_ERROR(g_shield.smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData,
                                                smm::kResumeStackSize / kPage, &stack))) {
    stack = 0;
  }
  const UINT64 page_table = TRY(BuildResumePageTable(g_shield));
  g_resume_state = static_cast<smm::SMM_RESUME_STATE*>(hw::PhysicalPointer(address));
  const smm::ResumeEntryPoint entry = &ZeraS3Restore;
  smm::WriteResumeState(*g_resume_state, {.entry = Address(reinterpret_cast<void*>(entry)),
                                          .stack_base = stack,
                                          .cr0 = control.cr0,
                                          .cr3 = page_table,
                                          .cr4 = control.cr4,
                                          .smst = Address(g_shield.smst)});
  return {};
}

// Five words of the whole machine (arrivals, in SMM, all arrived, the page-fault lock and one
// spare), then three of every slot (busy lock, run semaphore, present), each in a slot of its own.
Result<> AllocateSyncWords(ProcessorShield& shield) {
  const UINT32 size = SpinLockSlotSize(hw::Cpuid(1));
  const UINT64 words = 5 + 3 * UINT64{shield.slot_count};
  const UINT64 base = TRY(AllocatePages((words * size + kPage - 1) / kPage));
  const auto word = [&](UINT64 index) { return hw::PhysicalPointer(base + index * size); };
  shield.lock_slot_size = size;
  shield.sync.arrival = static_cast<volatile UINT32*>(word(0));
  shield.sync.in_smi = static_cast<volatile bool*>(word(1));
  shield.sync.everyone_arrived = static_cast<volatile bool*>(word(2));
  shield.fault_lock = static_cast<volatile UINT32*>(word(3));
  *shield.fault_lock = 1;
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    SyncSlot& sync = shield.slots[slot];
    sync.busy = static_cast<volatile UINT32*>(word(5 + 3 * UINT64{slot}));
    sync.run = static_cast<volatile UINT32*>(word(6 + 3 * UINT64{slot}));
    sync.present = static_cast<volatile bool*>(word(7 + 3 * UINT64{slot}));
    *sync.busy = 1;
  }
  return {};
}

// The range the SMRR registers cover, from SMRAM's map as the access protocol gives it.
Result<> ChooseSmrr(ProcessorShield& shield) {
  auto* access = FindProtocol<EFI_SMM_ACCESS2_PROTOCOL>(EFI_SMM_ACCESS2_PROTOCOL_GUID);
  if (access == nullptr) return Failure(EFI_NOT_FOUND);
  UINTN size = 0;
  if (access->GetCapabilities(access, &size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return Failure(EFI_NOT_FOUND);
  }
  void* map = nullptr;
  TRY(FromStatus(shield.smst->SmmAllocatePool(EfiRuntimeServicesData, size, &map)));
  const EFI_STATUS status =
      access->GetCapabilities(access, &size, static_cast<EFI_SMRAM_DESCRIPTOR*>(map));
  if (status == EFI_SUCCESS) {
    shield.smrr = ChooseSmrrRange(
        {static_cast<const EFI_SMRAM_DESCRIPTOR*>(map), size / sizeof(EFI_SMRAM_DESCRIPTOR)});
    shield.smrr_registers = SmrrRegistersFor(shield.smrr);
  }
  shield.smst->SmmFreePool(map);
  return FromStatus(status);
}

Result<> Start() {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  if (auto* codes =
          FindProtocol<EFI_STATUS_CODE_RUNTIME_PROTOCOL>(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID)) {
    codes->ReportStatusCode(EFI_PROGRESS_CODE,
                            EFI_COMPUTING_UNIT_HOST_PROCESSOR | EFI_CU_HP_PC_SMM_INIT, 0,
                            &kCallerId, nullptr);
  }
  auto* base = FindProtocol<EFI_SMM_BASE2_PROTOCOL>(EFI_SMM_BASE2_PROTOCOL_GUID);
  if (base == nullptr) return Failure(EFI_NOT_FOUND);
  TRY(FromStatus(base->GetSmstLocation(base, &g_shield.smst)));
  TRY(ChooseSmrr(g_shield));
  void* interface = nullptr;
  TRY(FromStatus(
      boot->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr, &interface)));
  const auto& tokens = *static_cast<PCD_TOKEN_PROTOCOL*>(interface);
  const Processors present = TRY(FindProcessors());
  if (present.count == 0) return Failure(EFI_NOT_FOUND);

  ProcessorShield& shield = g_shield;
  shield.present_count = present.count;
  shield.slot_count = Get(tokens, tokens::kPossibleCpuCount);
  if (shield.slot_count < present.count) shield.slot_count = present.count;
  shield.pm_timer_port = TRY(pei::SetUpPmTimerBase());
  shield.timeout_ticks =
      Get(tokens, tokens::kSmiArrivalTimeoutUs) * pei::kPmTimerFrequency / 1000000;
  shield.sync.policy = Get(tokens, tokens::kSmiSyncPolicy);
  constexpr UINT32 kMachineCheckArchitecture = 1u << 14;  // CPUID.1 EDX
  shield.machine_check = (hw::Cpuid(1).edx & kMachineCheckArchitecture) != 0;
  shield.save_state_width = SaveStateWidth();
  shield.encryption_mask = Get(tokens, tokens::kPageEncryptionMask);
  shield.sync.bsp_index = kNoProcessor;

  const UINT32 slots = shield.slot_count;
  shield.processors = TRY(AllocateArray<EFI_PROCESSOR_INFORMATION>(slots));
  shield.pending = TRY(AllocateArray<UINT32>(slots));
  shield.save_state_sizes = TRY(AllocateArray<UINTN>(slots));
  shield.save_states = TRY(AllocateArray<void*>(slots));
  shield.smbases = TRY(AllocateArray<UINT64>(slots));
  shield.rebased = TRY(AllocateArray<uint8_t>(slots));
  shield.wants_bsp = TRY(AllocateArray<bool>(slots));
  shield.slots = TRY(AllocateArray<SyncSlot>(slots));
  shield.fx_areas = TRY(AllocateArray<uint8_t>(slots * kFxAreaSize));

  // Each slot's SMBASE lies 8 KB above the one before; the last one's save state ends the tiles.
  SmramTilePages tile_pages;
  const UINT64 tiles = TRY(AllocateTiles(tile_pages, slots));
  for (UINT32 slot = 0; slot < slots; ++slot) {
    shield.smbases[slot] = tiles - kEntryOffset + slot * kTileSize;
    shield.save_state_sizes[slot] = kSaveStateSize;
    shield.save_states[slot] = hw::PhysicalPointer(shield.smbases[slot] + kSaveStateOffset);
    EFI_PROCESSOR_INFORMATION& record = shield.processors[slot];
    record = {};
    if (slot < present.count) {
      record.ProcessorId = present.records[slot].ApicId;
      const cpu::ProcessorLocation location = cpu::LocationOf(present.records[slot].ApicId);
      record.Location = {location.package, location.core, location.thread};
      record.StatusFlag = PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT |
                          (slot == 0 ? PROCESSOR_AS_BSP_BIT : 0);
    } else {
      record.ProcessorId = ~UINT64{0};
    }
  }
  shield.stacks = TRY(AllocatePages(slots * kStackAreaSize / kPage));
  TRY(AllocateSyncWords(shield));

  const UINT64 idt = TRY(AllocatePages(1));
  g_idtr = {static_cast<UINT16>(kPage / 16 * 8 - 1), static_cast<UINT32>(idt)};
  TRY(InstallExceptionHandlers());
  const UINT64 gdts = TRY(BuildGdts());
  shield.gdts = gdts;
  shield.gdt_stride = kGdtStride;
  shield.idt = idt;
  const UINT64 page_table = TRY(BuildSmmPageTable(shield, gdts, kGdtStride, idt));
  for (UINT32 slot = 0; slot < slots; ++slot) {
    PrepareTile(slot, gdts + UINT64{slot} * kGdtStride, page_table);
  }

  shield.entry_context = {StartupThisAp, 0, slots, shield.save_state_sizes, shield.save_states};
  g_gdts = gdts;
  const ControlRegisters control = RelocateProcessors(gdts);
  // An SEV guest's initial save-state page would have to be encrypted again, which this 32-bit
  // driver cannot do to the page table it runs on: such a guest stops here.
  if (pei::ReadSevStatus().sev_enabled) {
    serial_log::Write("Zera: ProcessorShield cannot run in an SEV guest\n");
    for (;;) hw::Halt();
  }
  pei::TakeMtrrSnapshot(shield.mtrrs);
  const UINT64 hotplug_table = TRY(PublishHotplugTable(tokens, tiles));
  if (Get(tokens, tokens::kSmmS3Enabled)) {
    TRY(WriteResumeState(control));
    TRY(PrepareS3Restore(shield, tokens));
  }

  TRY(InstallServices(shield));
  TRY(InstallMmMp(shield));
  TRY(InstallProcessorService(shield, hotplug_table));
  TRY(PrepareLockDown(shield));
  EFI_HANDLE handle = nullptr;
  return FromStatus(boot->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_SMM_CONFIGURATION_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      &g_configuration));
}

}  // namespace

ProcessorShield& Shield() { return g_shield; }

}  // namespace shield

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const auto started = shield::Start();
  if (!started) serial_log::Print("Zera: ProcessorShield did not start: %r\n", started.error());
  return StatusOf(started);
}
