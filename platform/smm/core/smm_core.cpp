// SmmCore: the core of system management mode. The SMM loader places it in SMRAM and calls its
// entry while boot services still run; it then keeps the SMM services table, the SMM handle
// database, the SMRAM pool and the SMI handlers, loads the SMM drivers of the DXE volume into
// SMRAM, and on every SMI (entered by the processor driver on the SMI's boot processor) runs the
// root handlers and delivers the message that the mailbox names, if any.
#include <optional>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/formats/depex.h"
#include "base/formats/firmware_volume.h"
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "base/memory_map.h"
#include "base/placed.h"
#include "base/services.h"
#include "platform/smm/core/image_attributes.h"
#include "platform/smm/core/smm_database.h"
#include "platform/smm/core/smram_allocator.h"
#include "platform/smm/lib/hand_off.h"

namespace {

using smm::SmmHandOff;

// The loader's record, copied into SMRAM: its own lies in memory the operating system takes.
constinit SmmHandOff g_setup = {};
constinit SmmHandOff* g_hand_off = &g_setup;
constinit smm::SmramPages g_pages;
constinit smm::SmramPool g_pool(g_pages);
constinit Placed<smm::SmmDatabase> g_books;  // built first thing at start
constinit EFI_SMM_SYSTEM_TABLE2 g_smst = {};
constinit smm::ImageAttributesTable g_image_attributes;
constinit bool g_ready_to_lock = false;
constinit EFI_HANDLE g_s3_ready_dispatch = nullptr;

bool OverlapsSmram(UINT64 start, UINT64 size) {
  for (UINT32 index = 0; index < g_hand_off->smram_count; ++index) {
    const EFI_SMRAM_DESCRIPTOR& range = g_hand_off->smram[index];
    if (start < range.CpuStart + range.PhysicalSize && range.CpuStart < start + size) return true;
  }
  return false;
}

// What communication buffers may use once SMRAM is locked: the runtime, reserved and NVS memory
// below 4 GB of the memory map at the end of DXE, which the operating system leaves alone.
struct KeptRange {
  UINT64 start;
  UINT64 size;
};
constexpr size_t kMaxKeptRanges = 128;
constinit KeptRange g_kept[kMaxKeptRanges] = {};
constinit size_t g_kept_count = 0;

bool IsKeptType(UINT32 type) {
  return type == EfiReservedMemoryType || type == EfiRuntimeServicesCode ||
         type == EfiRuntimeServicesData || type == EfiACPIMemoryNVS;
}

bool InKeptRange(UINT64 start, UINT64 size) {
  for (size_t index = 0; index < g_kept_count; ++index) {
    const KeptRange& range = g_kept[index];
    if (start >= range.start && size <= range.size && start - range.start <= range.size - size) {
      return true;
    }
  }
  return false;
}

// A buffer from outside: below 4 GB, not wrapping, nowhere in SMRAM, and once locked in memory
// that was kept for the firmware at the end of DXE.
bool IsOutsideBuffer(UINT64 start, UINT64 size) {
  constexpr UINT64 kLimit = UINT64{1} << 32;
  if (size == 0 || start >= kLimit || size > kLimit - start || OverlapsSmram(start, size)) {
    return false;
  }
  return !g_ready_to_lock || InKeptRange(start, size);
}

// Reads the memory map through boot services, which work while the end of DXE is delivered.
void CaptureKeptRanges() {
  g_kept_count = 0;
  if (const auto map = FetchMemoryMap(*TheBootServices())) {
    for (size_t index = 0; index < map->Count(); ++index) {
      const EFI_MEMORY_DESCRIPTOR entry = map->At(index);
      if (!IsKeptType(entry.Type) || entry.PhysicalStart >= (UINT64{1} << 32)) continue;
      if (g_kept_count == kMaxKeptRanges) break;
      g_kept[g_kept_count++] = {entry.PhysicalStart, entry.NumberOfPages * EFI_PAGE_SIZE};
    }
  }
}

// --- The SMM services table ---------------------------------------------------------------------

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_SMM_SYSTEM_TABLE2*, const EFI_GUID* guid,
                                            void* table, UINTN) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(g_books->InstallTable(g_smst, *guid, table));
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (type != EfiRuntimeServicesCode && type != EfiRuntimeServicesData) {
    return EFI_INVALID_PARAMETER;
  }
  *buffer = g_pool.Allocate(size);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FreePool(void* buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  g_pool.Release(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || type > AllocateAddress) return EFI_INVALID_PARAMETER;
  if (memory_type != EfiRuntimeServicesCode && memory_type != EfiRuntimeServicesData) {
    return EFI_INVALID_PARAMETER;
  }
  const auto base = g_pages.Allocate(type, pages, *memory);
  if (!base) return base.error();
  *memory = *base;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return StatusOf(g_pages.Free(memory, pages));
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, EFI_GUID* protocol,
                                           EFI_INTERFACE_TYPE type, void* interface) {
  if (protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return StatusOf(g_books->InstallProtocol(handle, *protocol, interface));
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID* protocol,
                                             void* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(g_books->UninstallProtocol(handle, *protocol, interface));
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  const auto found = g_books->HandleProtocol(handle, *protocol);
  *interface = found.value_or(nullptr);
  return found ? EFI_SUCCESS : found.error();
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_SMM_NOTIFY_FN function,
                                         void** registration) {
  if (protocol == nullptr || function == nullptr || registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *registration = reinterpret_cast<void*>(function);
  return StatusOf(g_books->Notify(*protocol, function, nullptr));
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE search, EFI_GUID* protocol, void*,
                               UINTN* size, EFI_HANDLE* buffer) {
  if (size == nullptr || (search == ByProtocol && protocol == nullptr) ||
      search == ByRegisterNotify) {
    return EFI_INVALID_PARAMETER;
  }
  return StatusOf(g_books->LocateHandles(search == ByProtocol ? protocol : nullptr, *size, buffer));
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* protocol, void*, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = g_books->LocateProtocol(*protocol);
  return *interface != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SmiManage(const EFI_GUID* type, const void* context, void* buffer, UINTN* size) {
  return g_books->Manage(type, context, buffer, size);
}

EFI_STATUS EFIAPI SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID* type,
                                     EFI_HANDLE* dispatch) {
  if (handler == nullptr || dispatch == nullptr) return EFI_INVALID_PARAMETER;
  const auto registered = g_books->RegisterHandler(type, handler, nullptr);
  if (!registered) return registered.error();
  *dispatch = *registered;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmiHandlerUnRegister(EFI_HANDLE dispatch) {
  return StatusOf(g_books->UnregisterHandler(dispatch));
}

// The I/O members until a driver installs its own service.
EFI_STATUS EFIAPI NoCpuIo(const EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH, UINT64, UINTN, void*) {
  return EFI_UNSUPPORTED;
}

void FillServicesTable() {
  g_smst.Hdr.Signature = SMM_SMST_SIGNATURE;
  g_smst.Hdr.Revision = EFI_SMM_SYSTEM_TABLE2_REVISION;
  g_smst.Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE2);
  static CHAR16 vendor[] = u"Zera";
  g_smst.SmmFirmwareVendor = vendor;
  g_smst.SmmInstallConfigurationTable = InstallConfigurationTable;
  g_smst.SmmIo = {{NoCpuIo, NoCpuIo}, {NoCpuIo, NoCpuIo}};
  g_smst.SmmAllocatePool = AllocatePool;
  g_smst.SmmFreePool = FreePool;
  g_smst.SmmAllocatePages = AllocatePages;
  g_smst.SmmFreePages = FreePages;
  g_smst.SmmStartupThisAp = nullptr;
  g_smst.SmmInstallProtocolInterface = InstallProtocolInterface;
  g_smst.SmmUninstallProtocolInterface = UninstallProtocolInterface;
  g_smst.SmmHandleProtocol = HandleProtocol;
  g_smst.SmmRegisterProtocolNotify = RegisterProtocolNotify;
  g_smst.SmmLocateHandle = LocateHandle;
  g_smst.SmmLocateProtocol = LocateProtocol;
  g_smst.SmiManage = SmiManage;
  g_smst.SmiHandlerRegister = SmiHandlerRegister;
  g_smst.SmiHandlerUnRegister = SmiHandlerUnRegister;
}

// --- What the SMM drivers of this firmware use --------------------------------------------------

class CoreServices final : public nv::SmmServices {
 public:
  Allocator& Pool() override { return g_pool; }
  Result<> InstallProtocol(const EFI_GUID& guid, void* interface) override {
    EFI_HANDLE handle = nullptr;
    return g_books->InstallProtocol(&handle, guid, interface);
  }
  void* LocateProtocol(const EFI_GUID& guid) override { return g_books->LocateProtocol(guid); }
  Result<> NotifyProtocol(const EFI_GUID& guid, nv::ProtocolNotify& notify) override {
    return g_books->Notify(guid, nullptr, &notify);
  }
  Result<> RegisterSmiHandler(const EFI_GUID& guid, nv::SmiHandler& handler) override {
    TRY(g_books->RegisterHandler(&guid, nullptr, &handler));
    return {};
  }
  std::span<const nv::MemoryRange> SmramRanges() override { return {ranges_, count_}; }
  Result<> InstallConfigurationTable(const EFI_GUID& guid, void* table, UINTN) override {
    return g_books->InstallTable(g_smst, guid, table);
  }
  void* FindConfigurationTable(const EFI_GUID& guid) override {
    for (UINTN index = 0; index < g_smst.NumberOfTableEntries; ++index) {
      const EFI_CONFIGURATION_TABLE& entry = g_smst.SmmConfigurationTable[index];
      if (entry.VendorGuid == guid) return entry.VendorTable;
    }
    return nullptr;
  }
  EFI_SMM_CPU_IO2_PROTOCOL& SmstCpuIo() override { return g_smst.SmmIo; }
  // QEMU traps no write that enters a sleep state, so no SMI of a transition ever comes; the
  // registrations are kept for a machine that would raise one.
  Result<> RegisterSleepHandler(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase,
                                nv::SleepHandler& handler) override {
    if (sleep_count_ == kMaxSleepHandlers) return Failure(EFI_OUT_OF_RESOURCES);
    sleep_[sleep_count_++] = {type, phase, &handler};
    return {};
  }
  UINT8 AddressBits() override {
    if (hw::Cpuid(0x80000000).eax >= 0x80000008) {
      return static_cast<UINT8>(hw::Cpuid(0x80000008).eax & 0xFF);
    }
    return 36;
  }
  Result<> AnnounceToDxe(const EFI_GUID& guid) override {
    EFI_BOOT_SERVICES* boot = TheBootServices();
    if (boot == nullptr || g_ready_to_lock) return Failure(EFI_NOT_READY);
    EFI_HANDLE handle = nullptr;
    return FromStatus(boot->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&guid),
                                                     EFI_NATIVE_INTERFACE, nullptr));
  }

  void SetRanges(const SmmHandOff& hand_off) {
    count_ = hand_off.smram_count;
    for (size_t index = 0; index < count_; ++index) {
      ranges_[index] = {hand_off.smram[index].CpuStart, hand_off.smram[index].PhysicalSize};
    }
  }

 private:
  struct SleepRegistration {
    EFI_SLEEP_TYPE type;
    EFI_SLEEP_PHASE phase;
    nv::SleepHandler* handler;
  };
  static constexpr size_t kMaxSleepHandlers = 8;

  nv::MemoryRange ranges_[smm::kMaxSmramRanges] = {};
  size_t count_ = 0;
  SleepRegistration sleep_[kMaxSleepHandlers] = {};
  size_t sleep_count_ = 0;
};

CoreServices g_services;

// --- Messages of the loader ---------------------------------------------------------------------

void InstallMarker(const EFI_GUID& guid) {
  EFI_HANDLE handle = nullptr;
  (void)g_books->InstallProtocol(&handle, guid, nullptr);
}

EFI_STATUS EFIAPI AtEndOfDxe(EFI_HANDLE, const void*, void*, UINTN*) {
  if (!g_books->IsInstalled(EFI_SMM_END_OF_DXE_PROTOCOL_GUID)) {
    CaptureKeptRanges();
    InstallMarker(EFI_SMM_END_OF_DXE_PROTOCOL_GUID);
  }
  return EFI_SUCCESS;
}

// The S3 resume's two messages become protocol installs, anew on every resume.
EFI_STATUS EFIAPI AtS3Message(EFI_HANDLE dispatch, const void*, void*, UINTN*) {
  InstallMarker(g_s3_ready_dispatch == dispatch ? nv::kS3SmmReadyGuid : nv::kS3ResumeDoneGuid);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AtReadyToLock(EFI_HANDLE, const void*, void*, UINTN*) {
  if (!g_ready_to_lock) {
    (void)AtEndOfDxe(nullptr, nullptr, nullptr, nullptr);
    InstallMarker(EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID);
    g_ready_to_lock = true;
  }
  return EFI_SUCCESS;
}

// --- The SMI entry ------------------------------------------------------------------------------

void EFIAPI SmmEntry(const EFI_SMM_ENTRY_CONTEXT* context) {
  g_smst.SmmStartupThisAp = context->SmmStartupThisAp;
  g_smst.CurrentlyExecutingCpu = context->CurrentlyExecutingCpu;
  g_smst.NumberOfCpus = context->NumberOfCpus;
  g_smst.CpuSaveStateSize = context->CpuSaveStateSize;
  g_smst.CpuSaveState = context->CpuSaveState;
  (void)g_books->Manage(nullptr, nullptr, nullptr, nullptr);
  // An SMI that carries no message (the operating system's, or another processor's) is fine.
  volatile smm::SmmMailbox& mailbox = *g_hand_off->mailbox;
  if (mailbox.buffer != 0) smm::DeliverMessage(*g_books, mailbox, IsOutsideBuffer);
}

// --- Loading the SMM drivers --------------------------------------------------------------------

class SmmProtocols final : public InstalledGuids {
 public:
  bool IsInstalled(const EFI_GUID& guid) const override { return g_books->IsInstalled(guid); }
};

constexpr size_t kMaxDrivers = 64;
// {E07B3C59-1A84-4D26-9F63-B85D2C0A71E4}: marks the DXE handle an SMM driver starts with.
constexpr EFI_GUID kSmmDriverHandleGuid = {
    0xE07B3C59, 0x1A84, 0x4D26, {0x9F, 0x63, 0xB8, 0x5D, 0x2C, 0x0A, 0x71, 0xE4}};
constinit size_t g_started_count = 0;
constinit EFI_GUID g_started[kMaxDrivers] = {};

bool WasStarted(const EFI_GUID& name) {
  for (size_t index = 0; index < g_started_count; ++index) {
    if (g_started[index] == name) return true;
  }
  return false;
}

Result<> StartDriver(const FirmwareVolume& volume, const FfsFile& file) {
  const auto pe = TRY(FindSection(file.data, EFI_SECTION_PE32, 0, volume.IsFfs3()));
  const PeImage image = TRY(PeImage::Parse(pe.section.data));
  const UINTN pages = (image.LoadedSize() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  const UINT64 base = TRY(g_pages.Allocate(AllocateAnyPages, pages));
  MutableByteView loaded{reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(base)),
                         static_cast<size_t>(pages * EFI_PAGE_SIZE)};
  TRY(LoadPeImage(image, loaded));
  TRY(RelocatePeImage(image, loaded, base));
  TRY(g_image_attributes.AddImage(image, base, pages * EFI_PAGE_SIZE));

  // A handle of its own in the DXE database, which names no image there: the driver's code lies
  // in SMRAM, where nothing outside SMM can read it.
  EFI_HANDLE handle = nullptr;
  TRY(FromStatus(TheBootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&kSmmDriverHandleGuid), EFI_NATIVE_INTERFACE, nullptr)));
  using Entry = EFI_STATUS(EFIAPI*)(EFI_HANDLE, EFI_SYSTEM_TABLE*);
  const auto entry =
      reinterpret_cast<Entry>(static_cast<uintptr_t>(base + image.EntryPoint() - image.TeAdjust()));
  const EFI_STATUS status = entry(handle, TheSystemTable());
  // The driver's own globals may have changed the allocator; the core's pool is ours again.
  InstallAllocator(g_pool);
  return FromStatus(status);
}

// Outside SMM only until the processor driver is there to enter SMM.
bool EntryIsPending(bool in_smm) {
  return !in_smm && FindProtocol(EFI_SMM_CONFIGURATION_PROTOCOL_GUID) != nullptr;
}

EFI_STATUS DispatchDrivers(bool in_smm) {
  const auto volume = FirmwareVolume::Parse(
      {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(g_hand_off->volume_base)),
       static_cast<size_t>(g_hand_off->volume_size)});
  if (!volume) return volume.error();
  const SmmProtocols installed;
  for (bool progress = true; progress;) {
    progress = false;
    std::optional<FfsFile> previous;
    for (;;) {
      const auto file = volume->FindNextFile(EFI_FV_FILETYPE_MM, previous ? &*previous : nullptr);
      if (!file) break;
      previous = *file;
      if (EntryIsPending(in_smm)) return EFI_SUCCESS;
      if (WasStarted(file->name) || g_started_count == kMaxDrivers) continue;
      const auto depex = FindSection(file->data, EFI_SECTION_MM_DEPEX, 0, volume->IsFfs3());
      if (depex && !EvaluateDepex(depex->section.data, installed, DepexPhase::kDxe)) continue;
      g_started[g_started_count++] = file->name;
      progress = true;
      if (const auto started = StartDriver(*volume, *file); !started) {
        serial_log::Print("Zera: SMM driver %g did not start: %r\n", &file->name, started.error());
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DispatchOutsideSmm() { return DispatchDrivers(false); }

EFI_STATUS EFIAPI AtDispatch(EFI_HANDLE, const void*, void*, UINTN*) {
  if (!g_ready_to_lock) (void)DispatchDrivers(true);
  return EFI_SUCCESS;
}

Result<> Start() {
  auto* loader = FindProtocol<SmmHandOff>(smm::kSmmHandOffGuid);
  if (loader == nullptr || loader->mailbox == nullptr ||
      loader->smram_count > smm::kMaxSmramRanges) {
    return Failure(EFI_NOT_FOUND);
  }
  g_setup = *loader;
  g_books.Emplace();
  g_pages.AddFree(g_hand_off->free_base, g_hand_off->free_size);
  InstallAllocator(g_pool);
  FillServicesTable();
  g_services.SetRanges(*g_hand_off);
  const auto core = PeImage::Parse(
      {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(g_hand_off->core_file)),
       static_cast<size_t>(g_hand_off->core_file_size)});
  if (core) TRY(g_image_attributes.AddImage(*core, g_hand_off->core_base, g_hand_off->core_size));
  TRY(g_books->InstallTable(g_smst, SMM_MEMORY_ATTRIBUTES_TABLE_GUID, g_image_attributes.Table()));
  // The S3 resume's messages reach the same mailbox, which it finds here while SMRAM is open.
  TRY(g_books->InstallTable(g_smst, smm::kSmmMailboxTableGuid, g_hand_off->mailbox));
  EFI_HANDLE handle = nullptr;
  TRY(g_books->RegisterHandler(&smm::kDispatchMessageGuid, AtDispatch, nullptr));
  TRY(g_books->RegisterHandler(&smm::kEndOfDxeMessageGuid, AtEndOfDxe, nullptr));
  TRY(g_books->RegisterHandler(&smm::kReadyToLockMessageGuid, AtReadyToLock, nullptr));
  g_s3_ready_dispatch = TRY(g_books->RegisterHandler(&nv::kS3SmmReadyGuid, AtS3Message, nullptr));
  TRY(g_books->RegisterHandler(&nv::kS3ResumeDoneGuid, AtS3Message, nullptr));
  // The drivers of this firmware find the core's services in the DXE database while they start.
  TRY(FromStatus(TheBootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&nv::kSmmServicesGuid), EFI_NATIVE_INTERFACE,
      static_cast<nv::SmmServices*>(&g_services))));
  loader->smst = &g_smst;
  loader->entry = SmmEntry;
  loader->dispatch = DispatchOutsideSmm;
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return StatusOf(Start()); }
