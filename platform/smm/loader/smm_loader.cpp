// SmmLoader: brings system management mode up from DXE on the PCI Express host bridge, whose
// TSEG the early phase left enabled (closed) and unlocked. It publishes the SMRAM access
// protocol, asks QEMU for SMIs broadcast to every processor, opens SMRAM, places the SMM core
// at its top and lets it load the SMM drivers, hands the core's entry to the processor driver,
// closes SMRAM and publishes the communication protocol. At the end of DXE and when the platform
// is about to lock it tells the core, and then closes and locks SMRAM for good.
//
// It is a runtime driver: the communication protocol serves the variable services after boot.
#include ZERA_CONFIG_HEADER

#include <cstring>
#include <optional>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/formats/firmware_volume.h"
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/pages.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "pei/lib/pci_config.h"
#include "pei/lib/pm_timer.h"
#include "pei/lib/smi_features.h"
#include "pei/lib/smm_mailbox.h"
#include "pei/lib/tseg.h"
#include "platform/smm/lib/hand_off.h"
#include "uefi/event_groups.h"
#include "uefi/pi/bds_arch.h"
#include "uefi/pi/smm_communication.h"

namespace {

constexpr uint16_t kExpressBridgeId = 0x29C0;
constexpr uint32_t kDeviceId = pei::PciAddress(0, 0, 0, 0x02);

// The power-management registers: SMI enables at +0x30.
constexpr uint16_t kPmTimerOffset = 8;
constexpr uint16_t kSmiEnableOffset = 0x30;
constexpr uint32_t kGlobalSmiEnable = 1u << 0;
constexpr uint32_t kApmSmiEnable = 1u << 5;

// The interrupt masks of the two 8259 controllers, through which DXE takes its timer.
constexpr uint16_t kPicMasterMask = 0x21;
constexpr uint16_t kPicSlaveMask = 0xA1;

struct Loader {
  EFI_SMM_ACCESS2_PROTOCOL access;
  EFI_SMM_BASE2_PROTOCOL base;
  EFI_SMM_COMMUNICATION_PROTOCOL communication;
  smm::SmmHandOff hand_off;
  uint16_t tseg_megabytes;
  bool default_smbase_ram;
};

EFI_STATUS EFIAPI Open(EFI_SMM_ACCESS2_PROTOCOL* access);
EFI_STATUS EFIAPI Close(EFI_SMM_ACCESS2_PROTOCOL* access);
EFI_STATUS EFIAPI Lock(EFI_SMM_ACCESS2_PROTOCOL* access);
EFI_STATUS EFIAPI GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN* size,
                                  EFI_SMRAM_DESCRIPTOR* map);
EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* in_smram);
EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL*, EFI_SMM_SYSTEM_TABLE2** smst);
EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, void* buffer, UINTN* size);

// In the image, so that the function pointers move with it when the addresses change.
constinit Loader g_state = {.access = {Open, Close, Lock, GetCapabilities, FALSE, FALSE},
                            .base = {InSmm, GetSmstLocation},
                            .communication = {Communicate},
                            .hand_off = {},
                            .tseg_megabytes = 0,
                            .default_smbase_ram = false};
constinit Loader* const g_loader = &g_state;
// The mailbox as this driver reaches it, which changes with the virtual addresses.
constinit smm::SmmMailbox* g_mailbox = nullptr;
constinit EFI_RUNTIME_SERVICES* g_runtime = nullptr;

// --- SMRAM access
// ---------------------------------------------------------------------------------

void ReadStates(EFI_SMM_ACCESS2_PROTOCOL& access) {
  const pei::TsegState state = pei::ReadTsegState();
  access.LockState = state.locked;
  access.OpenState = state.open;
}

EFI_STATUS EFIAPI Open(EFI_SMM_ACCESS2_PROTOCOL* access) {
  ReadStates(*access);
  if (access->LockState) return EFI_ACCESS_DENIED;
  pei::SetTsegClosed(false);
  ReadStates(*access);
  return access->OpenState ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Close(EFI_SMM_ACCESS2_PROTOCOL* access) {
  pei::SetTsegClosed(true);
  ReadStates(*access);
  return access->OpenState ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Lock(EFI_SMM_ACCESS2_PROTOCOL* access) {
  ReadStates(*access);
  if (access->OpenState) return EFI_DEVICE_ERROR;
  pei::CfgPortOr8(pei::kSmramControl, pei::kSmramLock);
  if (g_loader->default_smbase_ram) {
    pei::CfgPortWrite8(pei::kDefaultSmbaseControl, pei::kDefaultSmbaseLocked);
  }
  ReadStates(*access);
  return access->LockState && !access->OpenState ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

void FillDescriptors(EFI_SMRAM_DESCRIPTOR (&map)[pei::kTsegDescriptorCount]) {
  EFI_SMM_ACCESS2_PROTOCOL& access = g_loader->access;
  ReadStates(access);
  pei::DescribeTseg({.locked = access.LockState != FALSE, .open = access.OpenState != FALSE},
                    g_loader->tseg_megabytes, map);
}

EFI_STATUS EFIAPI GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN* size,
                                  EFI_SMRAM_DESCRIPTOR* map) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SMRAM_DESCRIPTOR descriptors[pei::kTsegDescriptorCount];
  const UINTN needed = sizeof(descriptors);
  if (*size < needed || map == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  FillDescriptors(descriptors);
  std::memcpy(map, descriptors, needed);
  *size = needed;
  return EFI_SUCCESS;
}

// --- SMM base
// -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* in_smram) {
  if (in_smram == nullptr) return EFI_INVALID_PARAMETER;
  // Code that asks through this protocol runs in DXE; SMM drivers know where they are.
  *in_smram = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL*, EFI_SMM_SYSTEM_TABLE2** smst) {
  if (smst == nullptr) return EFI_INVALID_PARAMETER;
  *smst = g_loader->hand_off.smst;
  return *smst != nullptr ? EFI_SUCCESS : EFI_NOT_READY;
}

// --- Communication
// --------------------------------------------------------------------------------

struct [[gnu::packed]] CommunicateHeader {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};

// `buffer` is the physical address of the message; the SMM core reads it without translation.
EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, void* buffer, UINTN* size) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 total = 0;
  if (size != nullptr) {
    total = *size;
  } else {
    // Only while addresses are still physical can the header be read here.
    CommunicateHeader header;
    std::memcpy(&header, buffer, sizeof(header));
    total = UINT64{header.MessageLength} + sizeof(header);
  }
  if (total < sizeof(CommunicateHeader)) return EFI_BAD_BUFFER_SIZE;
  const auto answer = smm::SendMessage(*g_mailbox, reinterpret_cast<uintptr_t>(buffer), total, [] {
    hw::Out8(smm::kApmControlPort, smm::kCommunicateCommand);
  });
  if (!answer) return answer.error();
  if (size != nullptr) *size = static_cast<UINTN>(answer->size);
  return answer->status;
}

// A message without payload, in the mailbox's own page. SMM drivers may call boot services
// while they take it, and those turn interrupts on, for which SMM has no handlers: the
// interrupt controller holds every line back meanwhile (a tick that comes waits in it), and at
// TPL_NOTIFY what they signal runs only once the level drops again, outside SMM.
EFI_STATUS SendMarker(const EFI_GUID& guid) {
  auto* message = reinterpret_cast<CommunicateHeader*>(g_mailbox + 1);
  message->HeaderGuid = guid;
  message->MessageLength = 0;
  UINTN size = sizeof(CommunicateHeader);
  EFI_BOOT_SERVICES* boot = TheBootServices();
  const EFI_TPL old = boot->RaiseTPL(TPL_NOTIFY);
  const uint8_t master = hw::In8(kPicMasterMask);
  const uint8_t slave = hw::In8(kPicSlaveMask);
  hw::Out8(kPicMasterMask, 0xFF);
  hw::Out8(kPicSlaveMask, 0xFF);
  const EFI_STATUS status = Communicate(&g_loader->communication, message, &size);
  hw::Out8(kPicSlaveMask, slave);
  hw::Out8(kPicMasterMask, master);
  boot->RestoreTPL(old);
  return status;
}

// --- Events
// ---------------------------------------------------------------------------------------

void EFIAPI AtEndOfDxe(EFI_EVENT event, void*) {
  TheBootServices()->CloseEvent(event);
  if (const EFI_STATUS status = SendMarker(smm::kEndOfDxeMessageGuid); EFI_ERROR(status)) {
    serial_log::Print("Zera: SMM did not take the end of DXE: %r\n", status);
  }
}

void CloseAndLock() {
  EFI_SMM_ACCESS2_PROTOCOL& access = g_loader->access;
  EFI_STATUS status = Close(&access);
  if (!EFI_ERROR(status)) status = Lock(&access);
  if (EFI_ERROR(status)) serial_log::Print("Zera: SMRAM could not be locked: %r\n", status);
}

void EFIAPI AtReadyToLock(EFI_EVENT event, void*) {
  void* interface = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateProtocol(
          const_cast<EFI_GUID*>(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), nullptr, &interface))) {
    return;
  }
  TheBootServices()->CloseEvent(event);
  if (const EFI_STATUS status = SendMarker(smm::kReadyToLockMessageGuid); EFI_ERROR(status)) {
    serial_log::Print("Zera: SMM did not take the lock: %r\n", status);
  }
  CloseAndLock();
}

void EFIAPI AtVirtualAddressChange(EFI_EVENT, void*) {
  void* address = g_mailbox;
  (void)g_runtime->ConvertPointer(0, &address);
  g_mailbox = static_cast<smm::SmmMailbox*>(address);
}

// --- Start
// ----------------------------------------------------------------------------------------

Result<> EnableApmSmi() {
  const uint16_t timer = TRY(pei::SetUpPmTimerBase());
  const uint16_t port = static_cast<uint16_t>(timer - kPmTimerOffset + kSmiEnableOffset);
  hw::Out32(port, hw::In32(port) | kGlobalSmiEnable | kApmSmiEnable);
  return {};
}

Result<ByteView> FindSmmCore(std::optional<FirmwareVolume>& volume) {
  auto* list = static_cast<const uint8_t*>(TheHobList());
  if (list == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memcpy(&handoff, list, sizeof(handoff));
  const size_t size =
      static_cast<size_t>(handoff.EfiEndOfHobList - reinterpret_cast<uintptr_t>(list)) +
      sizeof(EFI_HOB_GENERIC_HEADER);
  HobReader reader({list, size});
  while (const auto hob = TRY(reader.Next())) {
    if (hob->type != EFI_HOB_TYPE_FV) continue;
    const auto fv = TRY(hob->As<EFI_HOB_FIRMWARE_VOLUME>());
    auto parsed = FirmwareVolume::Parse(
        {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(fv.BaseAddress)),
         static_cast<size_t>(fv.Length)});
    if (!parsed) continue;
    const auto file = parsed->FindNextFile(EFI_FV_FILETYPE_MM_CORE);
    if (!file) continue;
    const auto pe = TRY(FindSection(file->data, EFI_SECTION_PE32, 0, parsed->IsFfs3()));
    volume.emplace(*parsed);
    g_loader->hand_off.volume_base = fv.BaseAddress;
    g_loader->hand_off.volume_size = fv.Length;
    return pe.section.data;
  }
  return Failure(EFI_NOT_FOUND);
}

// Places the core at the top of TSEG and runs its entry; what lies below it is the core's pool.
Result<> StartSmmCore(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE& system) {
  std::optional<FirmwareVolume> volume;
  const ByteView file = TRY(FindSmmCore(volume));
  const PeImage image = TRY(PeImage::Parse(file));
  EFI_SMRAM_DESCRIPTOR map[pei::kTsegDescriptorCount];
  FillDescriptors(map);
  const uint64_t pages = PagesFor(image.LoadedSize());
  const uint64_t top = map[1].CpuStart + map[1].PhysicalSize;
  const uint64_t base = top - pages * EFI_PAGE_SIZE;
  if (base <= map[1].CpuStart) return Failure(EFI_OUT_OF_RESOURCES);
  MutableByteView loaded{static_cast<uint8_t*>(hw::PhysicalPointer(base)),
                         static_cast<size_t>(pages * EFI_PAGE_SIZE)};
  TRY(LoadPeImage(image, loaded));
  TRY(RelocatePeImage(image, loaded, base));

  smm::SmmHandOff& hand_off = g_loader->hand_off;
  hand_off.smram[0] = map[0];
  hand_off.smram[1] = map[1];
  hand_off.smram_count = 2;
  hand_off.free_base = map[1].CpuStart;
  hand_off.free_size = base - map[1].CpuStart;
  hand_off.mailbox = g_mailbox;
  hand_off.core_file = reinterpret_cast<uintptr_t>(file.data());
  hand_off.core_file_size = file.size();
  hand_off.core_base = base;
  hand_off.core_size = pages * EFI_PAGE_SIZE;
  EFI_HANDLE handle = nullptr;
  TRY(FromStatus(TheBootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&smm::kSmmHandOffGuid), EFI_NATIVE_INTERFACE, &hand_off)));
  using Entry = EFI_STATUS(EFIAPI*)(EFI_HANDLE, EFI_SYSTEM_TABLE*);
  const auto entry =
      reinterpret_cast<Entry>(static_cast<uintptr_t>(base + image.EntryPoint() - image.TeAdjust()));
  TRY(FromStatus(entry(image_handle, &system)));
  if (hand_off.entry == nullptr || hand_off.smst == nullptr) return Failure(EFI_NOT_STARTED);
  return {};
}

Result<> HandEntryToProcessors() {
  auto* configuration =
      FindProtocol<EFI_SMM_CONFIGURATION_PROTOCOL>(EFI_SMM_CONFIGURATION_PROTOCOL_GUID);
  if (configuration == nullptr) return Failure(EFI_NOT_FOUND);
  return FromStatus(configuration->RegisterSmmEntry(configuration, g_loader->hand_off.entry));
}

Result<> CreateEvent(EFI_EVENT_NOTIFY notify, const EFI_GUID& group) {
  EFI_EVENT event = nullptr;
  return FromStatus(TheBootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify,
                                                     nullptr, &group, &event));
}

Result<> WatchReadyToLock() {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  EFI_EVENT event = nullptr;
  TRY(FromStatus(
      boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AtReadyToLock, nullptr, &event)));
  void* registration = nullptr;
  return FromStatus(boot->RegisterProtocolNotify(
      const_cast<EFI_GUID*>(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), event, &registration));
}

Result<> Start(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE& system) {
  if (pei::CfgPortRead16(kDeviceId) != kExpressBridgeId) return Failure(EFI_UNSUPPORTED);
  EFI_BOOT_SERVICES* boot = system.BootServices;
  g_runtime = system.RuntimeServices;
  void* interface = nullptr;
  TRY(FromStatus(
      boot->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr, &interface)));
  const auto& tokens = *static_cast<PCD_TOKEN_PROTOCOL*>(interface);

  // The mailbox, with room for the loader's own messages: runtime memory below 4 GB, taken
  // before the end of DXE.
  EFI_PHYSICAL_ADDRESS memory = 0xFFFFFFFF;
  TRY(FromStatus(boot->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, 1, &memory)));
  std::memset(hw::PhysicalPointer(memory), 0, EFI_PAGE_SIZE);
  g_mailbox = static_cast<smm::SmmMailbox*>(hw::PhysicalPointer(memory));
  g_loader->tseg_megabytes = Get(tokens, tokens::kTsegMegabytes);
  g_loader->default_smbase_ram = Get(tokens, tokens::kDefaultSmbaseRam);
  ReadStates(g_loader->access);

  EFI_HANDLE handle = nullptr;
  TRY(FromStatus(
      boot->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&EFI_SMM_ACCESS2_PROTOCOL_GUID),
                                     EFI_NATIVE_INTERFACE, &g_loader->access)));
  // The early phase agreed on them already, before anything read the ACPI tables; this confirms.
  TRY(pei::NegotiateSmiFeatures(g_loader->default_smbase_ram));
  TRY(EnableApmSmi());

  TRY(FromStatus(Open(&g_loader->access)));
  if (const auto started = StartSmmCore(image_handle, system); !started) {
    (void)Close(&g_loader->access);
    return started;
  }
  TRY(FromStatus(boot->InstallProtocolInterface(&handle,
                                                const_cast<EFI_GUID*>(&EFI_SMM_BASE2_PROTOCOL_GUID),
                                                EFI_NATIVE_INTERFACE, &g_loader->base)));
  (void)g_loader->hand_off.dispatch();
  const auto entered = HandEntryToProcessors();
  TRY(FromStatus(Close(&g_loader->access)));
  TRY(entered);
  // The other SMM drivers start in SMM, where the flash takes writes.
  if (const EFI_STATUS status = SendMarker(smm::kDispatchMessageGuid); EFI_ERROR(status)) {
    serial_log::Print("Zera: SMM did not load its drivers: %r\n", status);
  }

  TRY(CreateEvent(AtEndOfDxe, EFI_END_OF_DXE_EVENT_GROUP_GUID));
  TRY(CreateEvent(AtVirtualAddressChange, EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE));
  TRY(WatchReadyToLock());
  return FromStatus(boot->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_SMM_COMMUNICATION_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      &g_loader->communication));
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  const auto started = Start(image_handle, *system_table);
  if (!started) serial_log::Print("Zera: SMM did not start: %r\n", started.error());
  return StatusOf(started);
}
