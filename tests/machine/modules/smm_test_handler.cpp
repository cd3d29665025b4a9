// An SMM driver of the test image: its SMI handler runs procedures on the other processors,
// reads and writes their save state and the attributes of its own code, uses the CPU I/O, leaves
// other values in the x87 and SSE registers, hooks an exception, finds another processor's guard
// page, or overflows its stack or runs an invalid instruction, as the probe outside SMM asks. A
// root handler beside it notes which processor runs the SMM core after a BSP switch.
#include <cstring>
#include <iterator>

#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/services.h"
#include "cpu/lib/smm_resume_state.h"
#include "cpu/processor_shield/mm_mp.h"
#include "cpu/processor_shield/processor_service.h"
#include "cpu/processor_shield/services.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/smm_mailbox.h"
#include "tests/machine/modules/smm_test.h"
#include "uefi/debug_support.h"
#include "uefi/pi/smm.h"
#include "uefi/pi/smm_cpu_io2.h"

namespace {

constexpr UINT32 kRax = 38;
constexpr UINT32 kCr0 = 52;
constexpr UINT32 kMiscEnableMsr = 0x1A0;

constinit EFI_SMM_SYSTEM_TABLE2* g_smst = nullptr;
constinit smm_test::Request* g_request = nullptr;
constinit volatile UINT32 g_procedures = 0;

void EFIAPI NoteProcessor(void* argument) {
  const auto slot = reinterpret_cast<uintptr_t>(argument);
  g_request->ran_on[slot] = pei::ReadApicId() + 1;
  __atomic_add_fetch(&g_procedures, 1, __ATOMIC_SEQ_CST);
}

constinit volatile UINT32 g_broadcast_runs = 0;

EFI_STATUS EFIAPI CountRun(void*) {
  __atomic_add_fetch(&g_broadcast_runs, 1, __ATOMIC_SEQ_CST);
  return EFI_SUCCESS;
}

void RunBroadcast(smm_test::Request& request) {
  shield::EFI_MM_MP_PROTOCOL* mp = nullptr;
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&shield::EFI_MM_MP_PROTOCOL_GUID), nullptr,
                            reinterpret_cast<void**>(&mp));
  if (mp == nullptr) return;
  UINTN slots = 0;
  mp->GetNumberOfProcessors(mp, &slots);
  static EFI_STATUS statuses[64];
  if (slots > 64) return;
  g_broadcast_runs = 0;
  shield::MM_COMPLETION token = nullptr;
  request.mp_broadcast = mp->BroadcastProcedure(mp, CountRun, 0, nullptr, &token, statuses);
  request.mp_wait = token != nullptr ? mp->WaitForProcedure(mp, token) : EFI_NOT_STARTED;
  for (UINTN slot = 0; slot < slots; ++slot) {
    if (statuses[slot] == EFI_SUCCESS) ++request.mp_succeeded;
    if (statuses[slot] == EFI_NOT_STARTED) ++request.mp_not_started;
  }
  request.mp_ran = g_broadcast_runs;
  static UINT32 stranger = 0;
  request.mp_unknown_token = mp->CheckForProcedure(mp, &stranger);
}

// The CPU I/O of the services table on the APM status port, which only keeps what is written,
// and on a word of this driver's data.
EFI_STATUS UseCpuIo() {
  constexpr UINT64 kApmStatus = 0xB3;
  EFI_SMM_CPU_IO2_PROTOCOL& io = g_smst->SmmIo;
  uint8_t written = 0xA5, read = 0;
  if (io.Io.Write == nullptr || io.Mem.Read == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS status = io.Io.Write(&io, SMM_IO_UINT8, kApmStatus, 1, &written);
  if (status == EFI_SUCCESS) status = io.Io.Read(&io, SMM_IO_UINT8, kApmStatus, 1, &read);
  if (status != EFI_SUCCESS) return status;
  if (read != written || hw::In8(kApmStatus) != written) return EFI_DEVICE_ERROR;
  static constexpr UINT32 kWord = 0x600DF00D;
  UINT32 word = 0;
  status = io.Mem.Read(&io, SMM_IO_UINT32, reinterpret_cast<uintptr_t>(&kWord), 1, &word);
  if (status != EFI_SUCCESS) return status;
  return word == kWord ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

void RunProcessors(smm_test::Request& request) {
  EFI_SMM_CPU_PROTOCOL* cpu = nullptr;
  shield::SMM_MEMORY_ATTRIBUTE_PROTOCOL* attributes = nullptr;
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&EFI_SMM_CPU_PROTOCOL_GUID), nullptr,
                            reinterpret_cast<void**>(&cpu));
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&shield::SMM_MEMORY_ATTRIBUTE_PROTOCOL_GUID),
                            nullptr, reinterpret_cast<void**>(&attributes));
  if (cpu == nullptr || attributes == nullptr) return;
  request.cpus = static_cast<UINT32>(g_smst->NumberOfCpus);
  g_request = &request;
  g_procedures = 0;
  UINT32 started = 0;
  const UINTN count =
      g_smst->NumberOfCpus < smm_test::kMaxCpus ? g_smst->NumberOfCpus : smm_test::kMaxCpus;
  for (UINTN index = 0; index < count; ++index) {
    if (cpu->ReadSaveState(cpu, 8, EFI_SMM_SAVE_STATE_REGISTER_PROCESSOR_ID, index,
                           &request.apic_ids[index]) != EFI_SUCCESS) {
      request.apic_ids[index] = ~UINT64{0};
      continue;
    }
    cpu->ReadSaveState(cpu, 1, EFI_SMM_SAVE_STATE_REGISTER_LMA, index, &request.lma[index]);
    if (index != g_smst->CurrentlyExecutingCpu &&
        g_smst->SmmStartupThisAp(NoteProcessor, index, reinterpret_cast<void*>(index)) ==
            EFI_SUCCESS) {
      ++started;
    }
  }
  while (g_procedures < started) hw::CpuPause();
  request.procedures_run = g_procedures;
  RunBroadcast(request);

  const UINTN self = g_smst->CurrentlyExecutingCpu;
  UINT32 value = 0;
  request.cr0_write = cpu->WriteSaveState(cpu, 4, kCr0, self, &value);
  request.io_read = cpu->ReadSaveState(cpu, 4, EFI_SMM_SAVE_STATE_REGISTER_IO, self, &value);
  UINT32 rax = 0, changed = 0x5A17C0DE, back = 0;
  cpu->ReadSaveState(cpu, 4, kRax, self, &rax);
  cpu->WriteSaveState(cpu, 4, kRax, self, &changed);
  cpu->ReadSaveState(cpu, 4, kRax, self, &back);
  cpu->WriteSaveState(cpu, 4, kRax, self, &rax);
  request.rax_round_trip = back == changed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  request.cpu_io = UseCpuIo();

  if (request.address != 0) {
    const auto* table =
        reinterpret_cast<const smm::HOTPLUG_CPU_TABLE*>(static_cast<uintptr_t>(request.address));
    request.hotplug_revision = table->Revision;
    request.hotplug_slots = table->ArrayLength;
    const auto* apic_ids = reinterpret_cast<const UINT64*>(static_cast<uintptr_t>(table->ApicIds));
    const auto* smbases = reinterpret_cast<const UINT32*>(static_cast<uintptr_t>(table->SmBases));
    for (UINT32 slot = 0; slot < table->ArrayLength; ++slot) {
      if (apic_ids[slot] != smm::kFreeSlot) ++request.hotplug_present;
    }
    if (table->ArrayLength > 1) request.hotplug_smbase_step = smbases[1] - smbases[0];
  }

  // This page of code becomes read-only, and writable again if it was before.
  const UINT64 code = reinterpret_cast<uintptr_t>(&RunProcessors) & ~UINT64{0xFFF};
  UINT64 before = 0;
  attributes->GetMemoryAttributes(attributes, code, 0x1000, &before);
  request.attributes = attributes->SetMemoryAttributes(attributes, code, 0x1000, shield::kMemoryRo);
  if (request.attributes == EFI_SUCCESS) {
    request.attributes =
        attributes->GetMemoryAttributes(attributes, code, 0x1000, &request.code_attributes);
    if ((before & shield::kMemoryRo) == 0) {
      attributes->ClearMemoryAttributes(attributes, code, 0x1000, shield::kMemoryRo);
    }
  }
}

// One `ret`, in data.
constinit uint8_t g_return[16] = {0xC3};

struct ListedRange {
  UINT32 type = 0xFFFFFFFF;
  UINT64 attributes = 0;
};

// The entry of the SMM memory-attributes table that holds `address`.
ListedRange FindListed(const uint8_t* table, UINT64 address) {
  EFI_MEMORY_ATTRIBUTES_TABLE header;
  std::memcpy(&header, table, sizeof(header));
  for (UINT32 index = 0; index < header.NumberOfEntries; ++index) {
    EFI_MEMORY_DESCRIPTOR entry;
    std::memcpy(&entry, table + sizeof(header) + index * header.DescriptorSize, sizeof(entry));
    if (address >= entry.PhysicalStart &&
        address - entry.PhysicalStart < entry.NumberOfPages * EFI_PAGE_SIZE) {
      return {entry.Type, entry.Attribute};
    }
  }
  return {};
}

void ReportImageTable(smm_test::Request& request) {
  for (UINTN index = 0; index < g_smst->NumberOfTableEntries; ++index) {
    const EFI_CONFIGURATION_TABLE& table = g_smst->SmmConfigurationTable[index];
    if (!(table.VendorGuid == SMM_MEMORY_ATTRIBUTES_TABLE_GUID)) continue;
    const auto* bytes = static_cast<const uint8_t*>(table.VendorTable);
    EFI_MEMORY_ATTRIBUTES_TABLE header;
    std::memcpy(&header, bytes, sizeof(header));
    request.image_entries = header.NumberOfEntries;
    const ListedRange code = FindListed(bytes, reinterpret_cast<uintptr_t>(&ReportImageTable));
    const ListedRange data = FindListed(bytes, reinterpret_cast<uintptr_t>(&g_return[0]));
    request.code_type = code.type;
    request.code_attributes_listed = code.attributes;
    request.data_type = data.type;
    request.data_attributes_listed = data.attributes;
  }
}

// More than the 64 tokens that the first block holds, all in one SMI.
void RunManyTokens(smm_test::Request& request) {
  shield::EFI_MM_MP_PROTOCOL* mp = nullptr;
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&shield::EFI_MM_MP_PROTOCOL_GUID), nullptr,
                            reinterpret_cast<void**>(&mp));
  if (mp == nullptr) return;
  constexpr UINT32 kTokens = 100;
  static shield::MM_COMPLETION tokens[kTokens];
  const UINTN ap = g_smst->CurrentlyExecutingCpu == 0 ? 1 : 0;
  g_broadcast_runs = 0;
  request.token_refusal = EFI_SUCCESS;
  for (UINT32 index = 0; index < kTokens; ++index) {
    const EFI_STATUS status =
        mp->DispatchProcedure(mp, CountRun, ap, 0, nullptr, &tokens[index], nullptr);
    if (status != EFI_SUCCESS) {
      request.token_refusal = status;
      break;
    }
    ++request.tokens_dispatched;
  }
  for (UINT32 index = 0; index < request.tokens_dispatched; ++index) {
    if (mp->WaitForProcedure(mp, tokens[index]) == EFI_SUCCESS) ++request.tokens_done;
  }
  request.token_runs = g_broadcast_runs;
  if (request.tokens_dispatched >= 2) {
    request.token_spacing = static_cast<UINT32>(reinterpret_cast<uintptr_t>(tokens[1]) -
                                                reinterpret_cast<uintptr_t>(tokens[0]));
  }
}

// The processors' SMI stacks lie one area apart, each over its guard page: this processor's is
// the first page under its stack that is not present, and another slot's lies as many areas
// away as the slots are apart.
void FindOtherGuard(smm_test::Request& request) {
  constexpr UINT64 kPage = 0x1000, kStackArea = 0x6000, kStackPages = 4;
  shield::SMM_MEMORY_ATTRIBUTE_PROTOCOL* attributes = nullptr;
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&shield::SMM_MEMORY_ATTRIBUTE_PROTOCOL_GUID),
                            nullptr, reinterpret_cast<void**>(&attributes));
  if (attributes == nullptr || g_smst->NumberOfCpus < 2) return;
  const auto absent = [&](UINT64 page) {
    UINT64 found = 0;
    return attributes->GetMemoryAttributes(attributes, page, kPage, &found) == EFI_SUCCESS &&
           (found & shield::kMemoryRp) != 0;
  };
  UINT64 own = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & ~(kPage - 1);
  for (UINT64 pages = 0; pages <= kStackPages && !absent(own); ++pages) own -= kPage;
  if (!absent(own)) return;
  const UINTN self = g_smst->CurrentlyExecutingCpu;
  const UINTN other = self == 0 ? 1 : 0;
  const UINT64 guard =
      other > self ? own + (other - self) * kStackArea : own - (self - other) * kStackArea;
  if (!absent(guard)) return;
  request.guard_slot = static_cast<UINT32>(other);
  request.address = guard;
}

void ReadLocations(smm_test::Request& request) {
  SMM_PROCESSOR_SERVICE_PROTOCOL* service = nullptr;
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&SMM_PROCESSOR_SERVICE_PROTOCOL_GUID), nullptr,
                            reinterpret_cast<void**>(&service));
  if (service == nullptr) return;
  for (UINTN slot = 0; slot < smm_test::kMaxCpus; ++slot) {
    EFI_PROCESSOR_INFORMATION record = {};
    UINT32* location = request.locations[slot];
    if (service->QueryCpuInfo(service, slot, &record) != EFI_SUCCESS) {
      location[0] = location[1] = location[2] = ~UINT32{0};
      continue;
    }
    location[0] = record.Location.Package;
    location[1] = record.Location.Core;
    location[2] = record.Location.Thread;
  }
}

void ClobberUnits() {
  asm volatile(
      "fninit\n"
      "fldpi\n"
      "fldl2e\n"
      "xorps %%xmm0, %%xmm0\n"
      "xorps %%xmm3, %%xmm3\n"
      "xorps %%xmm7, %%xmm7\n" ::
          : "memory");
}

constinit volatile UINT32 g_breakpoints = 0;

void EFIAPI OnBreakpoint(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {
  __atomic_add_fetch(&g_breakpoints, 1, __ATOMIC_SEQ_CST);
}

void HookExceptions(smm_test::Request& request) {
  SMM_PROCESSOR_SERVICE_PROTOCOL* service = nullptr;
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&SMM_PROCESSOR_SERVICE_PROTOCOL_GUID), nullptr,
                            reinterpret_cast<void**>(&service));
  if (service == nullptr) return;
  auto* handler = reinterpret_cast<void*>(&OnBreakpoint);
  constexpr UINT32 kBreakpoint = 3, kFirstInterrupt = 32, kPageFault = 14;
  g_breakpoints = 0;
  request.hook[0] = service->HookCpuException(service, kBreakpoint, handler);
  request.hook[1] = service->HookCpuException(service, kBreakpoint, handler);
  if (request.hook[0] == EFI_SUCCESS) asm volatile("int3" ::: "memory");
  request.breakpoints = g_breakpoints;
  request.hook[2] = service->HookCpuException(service, kBreakpoint, nullptr);
  request.hook[3] = service->HookCpuException(service, kBreakpoint, nullptr);
  request.hook[4] = service->HookCpuException(service, kFirstInterrupt, handler);
  request.hook[5] = service->HookCpuException(service, kPageFault, handler);
}

// The slots that run the SMM core in the SMIs after a BSP switch is asked for, noted by a root
// handler, which the core runs in every SMI before it delivers the message. The switch takes
// effect in the first SMI after the one that asks for it, and that need not be the probe's next:
// a processor whose emulator thread was held off can enter SMM only after the SMI ended, and
// then holds an SMI of its own, without a message.
constexpr UINT32 kNoSlot = ~UINT32{0};
constinit UINT32 g_core_runs = 0;
constinit UINT32 g_switch_run = 0;  // the run that asked for the switch; 0: none yet
constinit UINT32 g_bsps_after_switch[2] = {kNoSlot, kNoSlot};

EFI_STATUS EFIAPI NoteCoreRun(EFI_HANDLE, const void*, void*, UINTN*) {
  ++g_core_runs;
  const UINT32 after = g_core_runs - g_switch_run;
  if (g_switch_run != 0 && after >= 1 && after <= std::size(g_bsps_after_switch)) {
    g_bsps_after_switch[after - 1] = static_cast<UINT32>(g_smst->CurrentlyExecutingCpu);
  }
  return EFI_WARN_INTERRUPT_SOURCE_PENDING;
}

void RequestBspSwitch(smm_test::Request& request) {
  SMM_PROCESSOR_SERVICE_PROTOCOL* service = nullptr;
  g_smst->SmmLocateProtocol(const_cast<EFI_GUID*>(&SMM_PROCESSOR_SERVICE_PROTOCOL_GUID), nullptr,
                            reinterpret_cast<void**>(&service));
  request.switch_status =
      service != nullptr ? service->RequestBspSwitch(service, 1) : EFI_NOT_FOUND;
  g_switch_run = g_core_runs;
  for (UINT32& slot : g_bsps_after_switch) slot = kNoSlot;
}

// The mailbox through which messages reach the core, as the core lists it.
UINT64 FindMailbox() {
  for (UINTN index = 0; index < g_smst->NumberOfTableEntries; ++index) {
    const EFI_CONFIGURATION_TABLE& table = g_smst->SmmConfigurationTable[index];
    if (table.VendorGuid == smm::kSmmMailboxTableGuid) {
      return reinterpret_cast<uintptr_t>(table.VendorTable);
    }
  }
  return 0;
}

// Deeper than any stack: the limit only keeps the compiler from calling it endless.
[[gnu::noinline]] UINT32 Recurse(UINT32 depth) {
  volatile uint8_t frame[256];
  frame[0] = static_cast<uint8_t>(depth);
  if (depth == 0x100000) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

EFI_STATUS EFIAPI Handle(EFI_HANDLE, const void*, void* buffer, UINTN* size) {
  if (buffer == nullptr || size == nullptr || *size < sizeof(smm_test::Request)) {
    return EFI_SUCCESS;
  }
  auto& request = *static_cast<smm_test::Request*>(buffer);
  switch (request.command) {
    case smm_test::kProcessors:
      RunProcessors(request);
      break;
    case smm_test::kClobberUnits:
      ClobberUnits();
      break;
    case smm_test::kOverflow:
      request.answered = Recurse(0);
      break;
    case smm_test::kTouch:
      request.answered = hw::Read8(request.address);
      break;
    case smm_test::kSwitchBsp:
      RequestBspSwitch(request);
      break;
    case smm_test::kBspsAfterSwitch:
      std::memcpy(request.bsps_after_switch, g_bsps_after_switch, sizeof(g_bsps_after_switch));
      break;
    case smm_test::kImageTable:
      ReportImageTable(request);
      break;
    case smm_test::kWriteCode: {
      auto* code = reinterpret_cast<volatile uint8_t*>(reinterpret_cast<uintptr_t>(&Handle));
      *code = *code;
      break;
    }
    case smm_test::kWritePageTable: {
      auto* root = static_cast<volatile uint8_t*>(hw::PhysicalPointer(hw::ReadCr3() & ~0x1Fu));
      *root = *root;
      break;
    }
    case smm_test::kRunData:
      reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(g_return))();
      break;
    case smm_test::kHookExceptions:
      HookExceptions(request);
      break;
    case smm_test::kLocations:
      ReadLocations(request);
      break;
    case smm_test::kManyTokens:
      RunManyTokens(request);
      break;
    case smm_test::kOtherGuard:
      request.address = 0;
      FindOtherGuard(request);
      break;
    case smm_test::kMailbox:
      request.address = FindMailbox();
      break;
    case smm_test::kMiscEnable:
      request.misc_enable_high = static_cast<UINT32>(hw::ReadMsr(kMiscEnableMsr) >> 32);
      break;
    case smm_test::kInvalidOpcode:
      asm volatile("ud2" ::: "memory");
      break;
    default:
      break;
  }
  request.answered = 1;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  auto* base = FindProtocol<EFI_SMM_BASE2_PROTOCOL>(EFI_SMM_BASE2_PROTOCOL_GUID);
  if (base == nullptr || base->GetSmstLocation(base, &g_smst) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE root = nullptr;
  if (const EFI_STATUS status = g_smst->SmiHandlerRegister(NoteCoreRun, nullptr, &root);
      status != EFI_SUCCESS) {
    return status;
  }
  EFI_HANDLE dispatch = nullptr;
  return g_smst->SmiHandlerRegister(Handle, &smm_test::kHandlerGuid, &dispatch);
}
