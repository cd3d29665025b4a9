// The test image's probe of system management mode, from outside: it asks the SMM test handler
// for the processor services, checks that an SMI leaves the x87 and SSE registers as they were,
// that a buffer in SMRAM gets no answer, and once the platform has locked SMRAM that SMRAM stays
// closed and that boot-services memory gets no answer either. The flash takes no write from it.
// With "opt/zera/smm-overflow" in fw_cfg it finally has the handler overflow its stack, with
// "opt/zera/smm-other-guard" read another processor's guard page, with
// "opt/zera/smm-invalid-opcode" run an invalid instruction, with "opt/zera/smm-touch" read a page
// of boot-services memory, with "opt/zera/smm-write-code", "opt/zera/smm-write-table" or
// "opt/zera/smm-run-data" do what the lock forbids.
#include ZERA_CONFIG_HEADER

#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "pei/lib/fw_cfg.h"
#include "pei/lib/pci_config.h"
#include "tests/machine/modules/fx_state.h"
#include "tests/machine/modules/smm_test.h"
#include "uefi/pi/bds_arch.h"
#include "uefi/pi/smm.h"
#include "uefi/pi/smm_communication.h"

namespace {

constexpr uint32_t kSmramControl = pei::PciAddress(0, 0, 0, 0x9D);
constexpr uint32_t kExtendedSmramControl = pei::PciAddress(0, 0, 0, 0x9E);

struct [[gnu::packed]] Message {
  EFI_GUID guid;
  UINTN length;
  smm_test::Request request;
};

constinit EFI_SMM_COMMUNICATION_PROTOCOL* g_communication = nullptr;
constinit Message* g_message = nullptr;  // runtime memory, kept for after the lock
constinit UINT64 g_smram = 0;

EFI_STATUS Send(Message& message, smm_test::Command command, UINT64 address = 0) {
  message.guid = smm_test::kHandlerGuid;
  message.length = sizeof(smm_test::Request);
  std::memset(&message.request, 0, sizeof(message.request));
  message.request.command = command;
  message.request.address = address;
  UINTN size = sizeof(Message);
  return g_communication->Communicate(g_communication, &message, &size);
}

void ReportProcessors() {
  void* interface = nullptr;
  UINT64 table = 0;
  if (TheBootServices()->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr,
                                        &interface) == EFI_SUCCESS) {
    table = Get(*static_cast<PCD_TOKEN_PROTOCOL*>(interface), tokens::kCpuHotplugTableAddress);
  }
  const EFI_STATUS status = Send(*g_message, smm_test::kProcessors, table);
  const smm_test::Request& answer = g_message->request;
  if (interface != nullptr) {
    serial_log::Print("Zera test: SMI sync policy %u\n",
                      Get(*static_cast<PCD_TOKEN_PROTOCOL*>(interface), tokens::kSmiSyncPolicy));
  }
  serial_log::Print("Zera test: SMM answered %r, %u processors, %u procedures\n", status,
                    answer.cpus, answer.procedures_run);
  for (UINT32 index = 0; index < answer.cpus && index < smm_test::kMaxCpus; ++index) {
    serial_log::Print("Zera test: SMM processor %u apic %u ran %u lma %u\n", index,
                      static_cast<UINT32>(answer.apic_ids[index]), answer.ran_on[index],
                      answer.lma[index]);
  }
  serial_log::Print("Zera test: SMM CR0 write %r, IO read %r, RAX written %r, CPU I/O %r\n",
                    answer.cr0_write, answer.io_read, answer.rax_round_trip, answer.cpu_io);
  serial_log::Print("Zera test: SMM read-only code %r, attributes %x\n", answer.attributes,
                    static_cast<UINT32>(answer.code_attributes));
  serial_log::Print(
      "Zera test: MM MP broadcast %r, wait %r, %u ran, %u succeeded, %u not started, "
      "unknown token %r\n",
      answer.mp_broadcast, answer.mp_wait, answer.mp_ran, answer.mp_succeeded,
      answer.mp_not_started, answer.mp_unknown_token);
  serial_log::Print(
      "Zera test: hot-plug table revision %u, %u slots, %u present, SMBASEs %x apart\n",
      answer.hotplug_revision, answer.hotplug_slots, answer.hotplug_present,
      answer.hotplug_smbase_step);
}

void ReportUnits() {
  fx_state::LoadPattern();
  fx_state::Area before = {}, after = {};
  fx_state::Save(before);
  const EFI_STATUS status = Send(*g_message, smm_test::kClobberUnits);
  fx_state::Save(after);
  fx_state::Reset();
  serial_log::Print("Zera test: SMM clobbered the units %r, state %a\n", status,
                    fx_state::Same(before, after) ? "kept" : "changed");
}

// A byte program of the flash's last variable-store byte, outside SMM.
void ReportFlashWrite() {
  constexpr UINT64 kTarget = 0xFFC3FFFF;
  constexpr uint8_t kProgram = 0x10, kReadArray = 0xFF;
  const uint8_t before = hw::Read8(kTarget);
  hw::Write8(kTarget, kProgram);
  hw::Write8(kTarget, static_cast<uint8_t>(~before));
  hw::Write8(kTarget, kReadArray);
  const uint8_t after = hw::Read8(kTarget);
  serial_log::Print("Zera test: flash outside SMM %a\n",
                    after == before ? "kept its byte" : "took a write");
}

// A processor without the APIC's BSP flag runs the SMM core for one SMI, then the BSP again. The
// handler names the slots that ran the core: the first SMI after the request may be one that a
// late processor holds on its own. Such an SMI can swallow the message that follows, but not a
// second one, so the core has run twice by the answer to that.
void ReportBspSwitch() {
  (void)Send(*g_message, smm_test::kSwitchBsp);
  const EFI_STATUS status = g_message->request.switch_status;
  (void)Send(*g_message, smm_test::kBspsAfterSwitch);
  (void)Send(*g_message, smm_test::kBspsAfterSwitch);
  const UINT32* bsps = g_message->request.bsps_after_switch;
  serial_log::Print("Zera test: SMM BSP switch %r, then slot %u, then slot %u\n", status, bsps[0],
                    bsps[1]);
}

void ReportExceptionHook() {
  (void)Send(*g_message, smm_test::kHookExceptions);
  const smm_test::Request& answer = g_message->request;
  serial_log::Print(
      "Zera test: SMM breakpoint hook %r, again %r, %u taken, removed %r, again %r, "
      "vector 32 %r, page fault %r\n",
      answer.hook[0], answer.hook[1], answer.breakpoints, answer.hook[2], answer.hook[3],
      answer.hook[4], answer.hook[5]);
}

// The XD-disable bit of IA32_MISC_ENABLE, set here: as SMM sees it, and as it is afterwards.
void ReportExecuteDisableBit() {
  constexpr UINT32 kMiscEnableMsr = 0x1A0;
  constexpr UINT64 kXdDisable = UINT64{1} << 34;
  const UINT64 original = hw::ReadMsr(kMiscEnableMsr);
  hw::WriteMsr(kMiscEnableMsr, original | kXdDisable);
  const UINT64 outside = hw::ReadMsr(kMiscEnableMsr);
  (void)Send(*g_message, smm_test::kMiscEnable);
  const UINT64 after = hw::ReadMsr(kMiscEnableMsr);
  hw::WriteMsr(kMiscEnableMsr, original);
  const auto bit = [](UINT64 value) { return static_cast<UINT32>((value & kXdDisable) != 0); };
  serial_log::Print("Zera test: XD disable set %u, in SMM %u, after the SMI %u\n", bit(outside),
                    bit(UINT64{g_message->request.misc_enable_high} << 32), bit(after));
}

void ReportManyTokens() {
  (void)Send(*g_message, smm_test::kManyTokens);
  const smm_test::Request& answer = g_message->request;
  serial_log::Print("Zera test: SMM tokens %u handed out (then %r), %u done, %u ran, %u apart\n",
                    answer.tokens_dispatched, answer.token_refusal, answer.tokens_done,
                    answer.token_runs, answer.token_spacing);
}

void ReportLocations() {
  (void)Send(*g_message, smm_test::kLocations);
  for (UINT32 slot = 0; slot < smm_test::kMaxCpus; ++slot) {
    const UINT32* location = g_message->request.locations[slot];
    if (location[0] == ~UINT32{0}) continue;
    serial_log::Print("Zera test: SMM slot %u at package %u core %u thread %u\n", slot, location[0],
                      location[1], location[2]);
  }
}

void ReportImageTable() {
  (void)Send(*g_message, smm_test::kImageTable);
  const smm_test::Request& answer = g_message->request;
  serial_log::Print(
      "Zera test: SMM memory-attributes table %u entries, code type %u attributes %lx, data type "
      "%u attributes %lx\n",
      answer.image_entries, answer.code_type, answer.code_attributes_listed, answer.data_type,
      answer.data_attributes_listed);
}

// What the handler is asked to do once SMRAM is locked, each of which must end in the crash dump.
struct Violation {
  const char* item;
  const char* what;
  smm_test::Command command;
};
constexpr Violation kViolations[] = {
    {"opt/zera/smm-write-code", "writes its own code", smm_test::kWriteCode},
    {"opt/zera/smm-write-table", "writes the page table", smm_test::kWritePageTable},
    {"opt/zera/smm-run-data", "runs its own data", smm_test::kRunData},
};

void ReportSmramBuffer() {
  UINTN size = sizeof(Message);
  const EFI_STATUS status =
      g_communication->Communicate(g_communication, reinterpret_cast<void*>(g_smram), &size);
  serial_log::Print("Zera test: SMM buffer in SMRAM %r\n", status);
}

void EFIAPI AfterLock(EFI_EVENT event, void*) {
  void* interface = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateProtocol(
          const_cast<EFI_GUID*>(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), nullptr, &interface))) {
    return;
  }
  TheBootServices()->CloseEvent(event);
  // An attempt to open TSEG again.
  pei::CfgPortWrite8(kExtendedSmramControl,
                     static_cast<uint8_t>(pei::CfgPortRead8(kExtendedSmramControl) & ~1u));
  const bool locked = (pei::CfgPortRead8(kSmramControl) & 0x10) != 0;
  const bool closed = (pei::CfgPortRead8(kExtendedSmramControl) & 1) != 0;
  serial_log::Print("Zera test: SMRAM locked %a, closed %a after an attempt to open it\n",
                    locked ? "yes" : "no", closed ? "yes" : "no");
  ReportSmramBuffer();
  Message* boot_buffer = nullptr;
  EFI_STATUS status = TheBootServices()->AllocatePool(EfiBootServicesData, sizeof(Message),
                                                      reinterpret_cast<void**>(&boot_buffer));
  if (status == EFI_SUCCESS) {
    status = Send(*boot_buffer, smm_test::kProcessors);
    TheBootServices()->FreePool(boot_buffer);
  }
  serial_log::Print("Zera test: SMM buffer in boot-services memory %r\n", status);
  serial_log::Print("Zera test: SMM buffer in runtime memory %r\n",
                    Send(*g_message, smm_test::kProcessors));
  // For the operating system's own SMIs after a resume: where the core's mailbox is, and a page
  // of boot-services memory.
  EFI_PHYSICAL_ADDRESS boot_page = 0xFFFFFFFF;
  if (Send(*g_message, smm_test::kMailbox) == EFI_SUCCESS &&
      TheBootServices()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &boot_page) ==
          EFI_SUCCESS) {
    serial_log::Print("Zera test: SMM mailbox at %lx, boot-services page at %lx\n",
                      g_message->request.address, boot_page);
  }
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  if (pei::FwCfgLookupItem(fw_cfg, "opt/zera/smm-overflow").has_value()) {
    serial_log::Print("Zera test: SMM handler overflows its stack\n");
    (void)Send(*g_message, smm_test::kOverflow);
    serial_log::Print("Zera test: SMM came back from the overflow\n");
  }
  if (pei::FwCfgLookupItem(fw_cfg, "opt/zera/smm-other-guard").has_value()) {
    (void)Send(*g_message, smm_test::kOtherGuard);
    const UINT64 guard = g_message->request.address;
    serial_log::Print("Zera test: SMM handler reads slot %u's guard page at %lx\n",
                      g_message->request.guard_slot, guard);
    if (guard != 0) (void)Send(*g_message, smm_test::kTouch, guard);
    serial_log::Print("Zera test: SMM came back from another processor's guard page\n");
  }
  if (pei::FwCfgLookupItem(fw_cfg, "opt/zera/smm-invalid-opcode").has_value()) {
    serial_log::Print("Zera test: SMM handler runs an invalid instruction\n");
    (void)Send(*g_message, smm_test::kInvalidOpcode);
    serial_log::Print("Zera test: SMM came back from the invalid instruction\n");
  }
  for (const Violation& violation : kViolations) {
    if (!pei::FwCfgLookupItem(fw_cfg, violation.item).has_value()) continue;
    serial_log::Print("Zera test: SMM handler %a\n", violation.what);
    (void)Send(*g_message, violation.command);
    serial_log::Print("Zera test: SMM came back from what it should not do\n");
  }
  if (pei::FwCfgLookupItem(fw_cfg, "opt/zera/smm-touch").has_value()) {
    EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
    if (TheBootServices()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &page) ==
        EFI_SUCCESS) {
      serial_log::Print("Zera test: SMM handler reads boot-services memory at %lx\n", page);
      (void)Send(*g_message, smm_test::kTouch, page);
      serial_log::Print("Zera test: SMM came back from boot-services memory\n");
    }
  }
}

Result<> Start() {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  g_communication =
      FindProtocol<EFI_SMM_COMMUNICATION_PROTOCOL>(EFI_SMM_COMMUNICATION_PROTOCOL_GUID);
  auto* access = FindProtocol<EFI_SMM_ACCESS2_PROTOCOL>(EFI_SMM_ACCESS2_PROTOCOL_GUID);
  if (g_communication == nullptr || access == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_SMRAM_DESCRIPTOR map[4];
  UINTN size = sizeof(map);
  TRY(FromStatus(access->GetCapabilities(access, &size, map)));
  g_smram = map[0].CpuStart;
  TRY(FromStatus(boot->AllocatePool(EfiRuntimeServicesData, sizeof(Message),
                                    reinterpret_cast<void**>(&g_message))));
  ReportProcessors();
  ReportUnits();
  ReportFlashWrite();
  ReportBspSwitch();
  ReportExceptionHook();
  ReportExecuteDisableBit();
  ReportManyTokens();
  ReportLocations();
  ReportImageTable();
  ReportSmramBuffer();
  EFI_EVENT event = nullptr;
  TRY(FromStatus(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AfterLock, nullptr, &event)));
  void* registration = nullptr;
  return FromStatus(boot->RegisterProtocolNotify(
      const_cast<EFI_GUID*>(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), event, &registration));
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const auto started = Start();
  if (!started) serial_log::Print("Zera test: SMM probe %r\n", started.error());
  return EFI_SUCCESS;
}
