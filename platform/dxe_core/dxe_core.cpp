#include "platform/dxe_core/dxe_core.h"

#include <cstring>

#include "base/hardware.h"
#include "platform/dxe_core/service_table.h"
#include "platform/dxe_core/table_seal.h"
#include "uefi/event_groups.h"

namespace dxe {
namespace {

constexpr CHAR16 kFirmwareVendor[] = u"Zera";
constexpr UINT32 kFirmwareRevision = 0x00010000;
// Room for a few more configuration tables each time the array has to move.
constexpr UINTN kConfigurationSlack = 8;

}  // namespace

DxeCore::DxeCore(PhysicalMemory& memory, EFI_PHYSICAL_ADDRESS limit)
    : memory_(memory, limit, events_),
      handles_(events_),
      images_(handles_, memory_, events_),
      memory_space_(memory_.Pages(), events_),
      io_space_(events_) {}

DxeCore::~DxeCore() {
  if (ServiceOwner<DxeCore>::instance == this) Bind<DxeCore>(nullptr);
}

Result<> DxeCore::InitializeMemory(const MemoryDescription& description) {
  resources_ = description.resources;
  address_bits_ = description.address_bits;
  return memory_.Initialize(description);
}

Result<> DxeCore::InitializeTables(const CoreImage& core_image) {
  void* table = nullptr;
  TRY(memory_.AllocatePool(EfiRuntimeServicesData, sizeof(EFI_SYSTEM_TABLE), &table));
  system_table_ = static_cast<EFI_SYSTEM_TABLE*>(table);
  *system_table_ = {};
  system_table_->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, kEfiSpecificationRevision,
                        sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // The vendor string is read by the operating system too, so it lives in runtime memory.
  void* vendor = nullptr;
  TRY(memory_.AllocatePool(EfiRuntimeServicesData, sizeof(kFirmwareVendor), &vendor));
  std::memcpy(vendor, kFirmwareVendor, sizeof(kFirmwareVendor));
  system_table_->FirmwareVendor = static_cast<CHAR16*>(vendor);
  system_table_->FirmwareRevision = kFirmwareRevision;
  FillBootServices();
  system_table_->BootServices = &boot_services_;
  images_.SetSystemTable(system_table_);
  SealSystemTable();

  core_image_ = TRY(images_.AddRunningImage(core_image.base, core_image.size,
                                            EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER));
  handles_.SetCoreImageHandle(core_image_);
  TRY(memory_space_.Initialize(resources_, address_bits_));
  TRY(io_space_.Initialize(resources_));
  resources_ = {};
  FillDxeServices();

  TRY(InstallConfigurationTable(&EFI_MEMORY_TYPE_INFORMATION_GUID, memory_.Pages().UsageTable()));
  TRY(InstallConfigurationTable(&EFI_DXE_SERVICES_TABLE_GUID, &dxe_services_));
  return {};
}

void DxeCore::SetRuntimeServices(EFI_RUNTIME_SERVICES* runtime) {
  system_table_->RuntimeServices = runtime;
  SealSystemTable();
}

void DxeCore::SealSystemTable() { SealTable(*system_table_); }

// --- System-table services --------------------------------------------------------------------

Result<> DxeCore::InstallConfigurationTable(const EFI_GUID* guid, void* table) {
  if (guid == nullptr) return Failure(EFI_INVALID_PARAMETER);
  {
    ScopedTpl lock(events_, TPL_NOTIFY);
    EFI_CONFIGURATION_TABLE* entries = system_table_->ConfigurationTable;
    UINTN count = system_table_->NumberOfTableEntries;
    UINTN index = 0;
    while (index < count && entries[index].VendorGuid != *guid) ++index;
    if (index < count) {
      if (table != nullptr) {
        entries[index].VendorTable = table;
      } else {
        std::memmove(&entries[index], &entries[index + 1],
                     (count - index - 1) * sizeof(EFI_CONFIGURATION_TABLE));
        --system_table_->NumberOfTableEntries;
      }
    } else {
      if (table == nullptr) return Failure(EFI_NOT_FOUND);
      if (count == configuration_capacity_) {
        // The operating system reads this array, so it lives in runtime memory.
        const UINTN capacity = count + kConfigurationSlack;
        void* grown = nullptr;
        TRY(memory_.AllocatePool(EfiRuntimeServicesData, capacity * sizeof(EFI_CONFIGURATION_TABLE),
                                 &grown));
        if (count != 0) std::memcpy(grown, entries, count * sizeof(EFI_CONFIGURATION_TABLE));
        if (entries != nullptr) (void)memory_.FreePool(entries);
        entries = static_cast<EFI_CONFIGURATION_TABLE*>(grown);
        system_table_->ConfigurationTable = entries;
        configuration_capacity_ = capacity;
      }
      entries[count] = {*guid, table};
      ++system_table_->NumberOfTableEntries;
    }
    SealSystemTable();
  }
  // Whoever waits for this table hears of it through the event group of the same GUID.
  events_.SignalGroup(*guid);
  return {};
}

Result<> DxeCore::GetNextMonotonicCount(UINT64* count) {
  if (count == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_HIGH_LEVEL);
  *count = monotonic_count_++;
  return {};
}

// There is no watchdog device; the request is taken, and a loader that sets one goes on.
Result<> DxeCore::SetWatchdogTimer(UINTN timeout, UINT64, UINTN, CHAR16*) {
  watchdog_seconds_ = timeout;
  return {};
}

Result<> DxeCore::CalculateCrc32(void* data, UINTN size, UINT32* crc) {
  if (data == nullptr || size == 0 || crc == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *crc = Crc32(BytesAt(data, size));
  return {};
}

Result<> DxeCore::ExitBootServices(EFI_HANDLE, UINTN map_key) {
  // The last chance to use boot services comes once, not on every retry, so that a loader that
  // retries after a stale map key is not chased by new allocations each time.
  if (!before_exit_signalled_) {
    before_exit_signalled_ = true;
    events_.SignalGroup(EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES);
  }
  if (map_key != memory_.MapKey()) return Failure(EFI_INVALID_PARAMETER);
  if (end_observer_ != nullptr) end_observer_->BootServicesEnding();
  memory_.Terminate();
  events_.SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  hw::DisableInterrupts();
  // What only boot services could reach is gone for the operating system.
  system_table_->ConsoleInHandle = nullptr;
  system_table_->ConIn = nullptr;
  system_table_->ConsoleOutHandle = nullptr;
  system_table_->ConOut = nullptr;
  system_table_->StandardErrorHandle = nullptr;
  system_table_->StdErr = nullptr;
  system_table_->BootServices = nullptr;
  SealSystemTable();
  return {};
}

// --- Event services in their C form -----------------------------------------------------------

Result<> DxeCore::CreateEvent(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                              void* context, EFI_EVENT* event) {
  if (event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *event = TRY(events_.Create(type, notify_tpl, notify, context, nullptr));
  return {};
}

Result<> DxeCore::CreateEventEx(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                                const void* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *event = TRY(events_.Create(type, notify_tpl, notify, context, group));
  return {};
}

Result<> DxeCore::WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (events == nullptr || index == nullptr) return Failure(EFI_INVALID_PARAMETER);
  auto waited = events_.Wait({events, count});
  if (!waited.has_value()) {
    return Failure(waited.error());
  }
  *index = *waited;
  return {};
}

Result<> DxeCore::ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers,
                                    EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  return handles_.ConnectController(controller, drivers, remaining, recursive != FALSE);
}

}  // namespace dxe
