// The runtime variable driver: GetVariable, GetNextVariableName, SetVariable and
// QueryVariableInfo for the operating system and everything before it, and
// VariableFreezeService, over the storage engine.
// The variables live on the writable flash when there is one, through the flash block service
// and the fault-tolerant write; otherwise in an emulated store in memory, which lasts until the
// next reset.
//
// The driver stays for the machine's life and is moved by SetVirtualAddressMap. Everything it
// keeps is allocated at start from one run of runtime memory (the arena); after boot services
// end nothing else is there. When the addresses change, each object hands every address it
// holds, its virtual-table pointer included, to ConvertPointer (storage/lib/address_mover.h),
// and so does every global below that was set at run time.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hob_list.h"
#include "base/services.h"
#include "platform/variables/exclusive.h"
#include "platform/variables/variable_info.h"
#include "storage/lib/flash_block_device.h"
#include "storage/lib/hand_off.h"
#include "storage/lib/nv_layout.h"
#include "storage/lib/pflash_medium.h"
#include "storage/lib/runtime_arena.h"
#include "storage/lib/safe_writer.h"
#include "storage/lib/store_backing.h"
#include "storage/lib/store_formatter.h"
#include "storage/lib/variable_service.h"
#include "uefi/event_groups.h"
#include "uefi/pi/dxe_services.h"
#include "uefi/pi/runtime_arch.h"
#include "uefi/variable_freeze.h"

namespace {

constexpr UINTN kArenaPages = nv::kRuntimeArenaSize / EFI_PAGE_SIZE;

constexpr UINT64 kFlashAttributes = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;

constinit nv::RuntimeArena g_arena;
constinit EFI_BOOT_SERVICES* g_boot = nullptr;  // until boot services end
constinit EFI_RUNTIME_SERVICES* g_runtime = nullptr;

// Set at start, in the arena, and moved when the addresses change.
constinit nv::PflashMedium* g_medium = nullptr;
constinit nv::FlashBlockDevice* g_device = nullptr;
constinit FlashBlocks* g_devices[1] = {};
constinit nv::SafeWriter* g_writer = nullptr;
constinit nv::FlashStoreBacking* g_flash_backing = nullptr;
constinit nv::MemoryStoreBacking* g_memory_backing = nullptr;
constinit nv::VariableService* g_service = nullptr;

// --- The services ---------------------------------------------------------------------------

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                              void* data) {
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(g_service->GetVariable(nv::NameBytesOf(name), *vendor, attributes, *size, data));
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* vendor) {
  if (size == nullptr || name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(g_service->GetNextVariableName(
      *size, MutableByteView(reinterpret_cast<uint8_t*>(name), *size), *vendor));
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* vendor, UINT32 attributes, UINTN size,
                              void* data) {
  if (name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(
      g_service->SetVariableCore(nv::NameBytesOf(name), vendor, attributes, size, data));
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64* maximum_storage, UINT64* remaining,
                                    UINT64* maximum_variable) {
  return AnswerVariableInfo(*g_service, g_boot, attributes, maximum_storage, remaining,
                            maximum_variable);
}

// Makes a variable read-only from the end of DXE on.
EFI_STATUS EFIAPI FreezeVariable(VARIABLE_FREEZE_SERVICE_PROTOCOL*, const CHAR16* name,
                                 const EFI_GUID* vendor) {
  if (name == nullptr || vendor == nullptr || name[0] == 0) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(g_service->Freeze(*vendor, nv::NameBytesOf(name)));
}

constinit VARIABLE_FREEZE_SERVICE_PROTOCOL g_freeze = {FreezeVariable};

// --- Events ---------------------------------------------------------------------------------

void EFIAPI AtEndOfDxe(EFI_EVENT, void*) {
  Exclusive exclusive(g_boot);
  g_service->EndOfDxe();
}

void EFIAPI AtReadyToBoot(EFI_EVENT, void*) {
  Exclusive exclusive(g_boot);
  if (auto ready = g_service->ReadyToBoot(); !ready.has_value()) {
    serial_log::Print("Zera: variable store not reclaimed before boot: %r\n", ready.error());
  }
}

void EFIAPI AtExitBootServices(EFI_EVENT, void*) {
  g_service->ExitBootServices();
  g_boot = nullptr;
}

class RuntimeMover final : public nv::AddressMover {
 public:
  void* Moved(void* address) const override {
    (void)g_runtime->ConvertPointer(EFI_OPTIONAL_PTR, &address);
    return address;
  }
};

// Runs while every old address still works: each object first, the pointer to it after.
void EFIAPI AtVirtualAddressChange(EFI_EVENT, void*) {
  const RuntimeMover move;
  g_service->MoveAddresses(move);
  move(g_service);
  if (g_flash_backing != nullptr) {
    g_flash_backing->MoveAddresses(move);
    move(g_flash_backing);
  }
  if (g_memory_backing != nullptr) {
    g_memory_backing->MoveAddresses(move);
    move(g_memory_backing);
  }
  if (g_writer != nullptr) {
    g_writer->MoveAddresses(move);
    move(g_writer);
  }
  move(g_devices[0]);
  if (g_device != nullptr) {
    g_device->MoveAddresses(move);
    move(g_device);
  }
  if (g_medium != nullptr) {
    g_medium->MoveAddresses(move);
    move(g_medium);
  }
  g_arena.MoveAddresses(move);
  nv::RuntimeArena* arena = &g_arena;
  move(arena);
  InstallAllocator(*arena);
  move(g_runtime);
}

// --- Start ----------------------------------------------------------------------------------

// The operating system maps the flash at runtime only when the memory map shows it.
Result<> MapFlashAtRuntime() {
  TRY(LoadDxeServicesTable());
  auto& services = *reinterpret_cast<DXE_SERVICES*>(TheDxeServices());
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor = {};
  TRY(FromStatus(services.GetMemorySpaceDescriptor(nv::kFlashBase, &descriptor)));
  if (descriptor.GcdMemoryType == EfiGcdMemoryTypeNonExistent) {
    TRY(FromStatus(services.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, nv::kFlashBase,
                                           nv::kVolumeSize, kFlashAttributes)));
  } else if (descriptor.GcdMemoryType != EfiGcdMemoryTypeMemoryMappedIo) {
    return Failure(EFI_UNSUPPORTED);
  }
  return FromStatus(
      services.SetMemorySpaceAttributes(nv::kFlashBase, nv::kVolumeSize, kFlashAttributes));
}

ByteView FlashBytes(UINT32 offset, UINT32 size) {
  return {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(nv::kFlashBase + offset)), size};
}

// The variables on the writable flash.
Result<> StartOnFlash() {
  auto medium = TRY(Owned<nv::PflashMedium>::Make());
  TRY(medium->Probe());
  TRY(MapFlashAtRuntime());
  // The block service first: it formats a blank or damaged volume, which the store then reads.
  auto device = TRY(nv::FlashBlockDevice::Start(*medium, nv::kFlashBase, false));
  g_devices[0] = device.get();
  nv::ServiceSetup setup;
  setup.region = FlashBytes(0, nv::kVariableRegionSize);
  setup.spare = FlashBytes(nv::kSpareOffset, nv::kSpareSize);
  // The fault-tolerant write starts after the service has read the store, so an interrupted
  // write that the early phase reported is still there to be read around.
  nv::TakeHandOff(HobListAt(TheHobList()).value_or(ByteView()), false, setup);
  auto service = TRY(nv::VariableService::Create(setup));
  auto writer = TRY(nv::SafeWriter::Start(g_devices));
  auto backing = TRY(
      Owned<nv::FlashStoreBacking>::Make(*device, writer.get(), nv::kStoreOffset, nv::kStoreSize));
  TRY(service->EnableWrites(*backing));
  g_medium = medium.Release();
  g_device = device.Release();
  g_writer = writer.Release();
  g_flash_backing = backing.Release();
  g_service = service.Release();
  return {};
}

// The variables in memory: what the flash held as they start, else an empty store.
Result<> StartEmulated() {
  g_devices[0] = nullptr;
  Buffer region = TRY(Buffer::Allocate(nv::kVariableRegionSize));
  std::memcpy(region.data(), FlashBytes(0, nv::kVariableRegionSize).data(), region.size());
  nv::ServiceSetup setup;
  setup.region = region;
  setup.spare = FlashBytes(nv::kSpareOffset, nv::kSpareSize);
  const ByteView hobs = HobListAt(TheHobList()).value_or(ByteView());
  nv::TakeHandOff(hobs, false, setup);
  auto service = nv::VariableService::Create(setup);
  if (!service.has_value()) {
    Buffer volume = TRY(Buffer::Allocate(nv::kVolumeSize));
    TRY(nv::FormatVolume(volume.MutableView(), false));
    std::memcpy(region.data(), volume.data(), region.size());
    // An empty store of the plain layout, with nothing of the flash read into it.
    setup.last_write.reset();
    setup.hob_store = nv::HandOffStoreFromHobs(hobs, false);
    service = nv::VariableService::Create(setup);
  }
  if (!service.has_value()) return Failure(service.error());
  auto backing = TRY(Owned<nv::MemoryStoreBacking>::Make(
      region.MutableView().subspan(nv::kStoreOffset, nv::kStoreSize)));
  TRY((*service)->EnableWrites(*backing));
  region.Release();  // the emulated store, for the machine's life
  g_memory_backing = backing.Release();
  g_service = service->Release();
  return {};
}

Result<> CreateEvent(UINT32 type, EFI_EVENT_NOTIFY notify, const EFI_GUID& group) {
  EFI_EVENT event = nullptr;
  return FromStatus(g_boot->CreateEventEx(type, TPL_NOTIFY, notify, nullptr, &group, &event));
}

Result<> Start(EFI_SYSTEM_TABLE& system) {
  g_boot = system.BootServices;
  g_runtime = system.RuntimeServices;
  EFI_PHYSICAL_ADDRESS arena = 0;
  TRY(FromStatus(
      g_boot->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, kArenaPages, &arena)));
  g_arena.Assign(
      {reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(arena)), kArenaPages * EFI_PAGE_SIZE});
  InstallAllocator(g_arena);

  if (auto on_flash = StartOnFlash(); !on_flash.has_value()) {
    serial_log::Print("Zera: variables kept in memory, the flash is not writable: %r\n",
                      on_flash.error());
    TRY(StartEmulated());
  }

  TRY(CreateEvent(EVT_NOTIFY_SIGNAL, AtEndOfDxe, EFI_END_OF_DXE_EVENT_GROUP_GUID));
  TRY(CreateEvent(EVT_NOTIFY_SIGNAL, AtReadyToBoot, EFI_EVENT_GROUP_READY_TO_BOOT));
  TRY(CreateEvent(EVT_NOTIFY_SIGNAL, AtExitBootServices, EFI_EVENT_GROUP_EXIT_BOOT_SERVICES));
  TRY(CreateEvent(EVT_NOTIFY_SIGNAL, AtVirtualAddressChange,
                  EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE));

  EFI_RUNTIME_SERVICES& services = *system.RuntimeServices;
  services.GetVariable = GetVariable;
  services.GetNextVariableName = GetNextVariableName;
  services.SetVariable = SetVariable;
  services.QueryVariableInfo = QueryVariableInfo;
  services.Hdr.CRC32 = 0;
  TRY(FromStatus(g_boot->CalculateCrc32(&services, services.Hdr.HeaderSize, &services.Hdr.CRC32)));

  EFI_HANDLE handle = nullptr;
  return FromStatus(g_boot->InstallMultipleProtocolInterfaces(
      &handle, &EFI_VARIABLE_ARCH_PROTOCOL_GUID, nullptr, &EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID,
      nullptr, &VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID, &g_freeze, nullptr));
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf(Start(*system_table));
}
