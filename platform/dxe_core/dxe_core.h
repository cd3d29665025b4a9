// The DXE core as one object: events and priority levels, memory, the handle database with the
// driver model, images, and the system table with the boot services that callers written
// elsewhere see. The module's entry builds it from the early phase's hand-off; host tests build
// it from a plain description.
#pragma once

#include "platform/dxe_core/events.h"
#include "platform/dxe_core/handle_database.h"
#include "platform/dxe_core/image_service.h"
#include "platform/dxe_core/memory_services.h"
#include "platform/dxe_core/space_map.h"
#include "uefi/pi/dxe_services.h"
#include "uefi/system_table.h"

namespace dxe {

// Told that boot services are about to end, after the map key has been accepted and before the
// exit-boot-services group runs: the timer interrupt stops here.
class BootServicesEndObserver {
 public:
  virtual void BootServicesEnding() = 0;

 protected:
  ~BootServicesEndObserver() = default;
};

struct CoreImage {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 size;
};

class DxeCore {
 public:
  DxeCore(PhysicalMemory& memory, EFI_PHYSICAL_ADDRESS limit);
  DxeCore(const DxeCore&) = delete;
  DxeCore& operator=(const DxeCore&) = delete;
  ~DxeCore();

  // Builds the memory map, then the memory spaces and the tables. The caller installs
  // `Memory()` as the allocator between the two steps, because the tables and records come from
  // the core's own pool. The description must last until the second step returns.
  Result<> InitializeMemory(const MemoryDescription& description);
  Result<> InitializeTables(const CoreImage& core_image);

  EFI_SYSTEM_TABLE* SystemTable() { return system_table_; }
  EFI_BOOT_SERVICES* BootServices() { return &boot_services_; }
  DXE_SERVICES* DxeServices() { return &dxe_services_; }
  EFI_HANDLE CoreImageHandle() const { return core_image_; }
  EventService& Events() { return events_; }
  MemoryServices& Memory() { return memory_; }
  HandleDatabase& Handles() { return handles_; }
  MemorySpace& Space() { return memory_space_; }
  ImageService& Images() { return images_; }
  void SetRuntimeServices(EFI_RUNTIME_SERVICES* runtime);
  void SetBootServicesEndObserver(BootServicesEndObserver* observer) { end_observer_ = observer; }

  // The boot services that belong to no single part.
  Result<> InstallConfigurationTable(const EFI_GUID* guid, void* table);
  Result<> GetNextMonotonicCount(UINT64* count);
  Result<> SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN data_size, CHAR16* data);
  Result<> CalculateCrc32(void* data, UINTN size, UINT32* crc);
  Result<> ExitBootServices(EFI_HANDLE image, UINTN map_key);
  // The event services with the C signatures they have in the table.
  Result<> CreateEvent(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify, void* context,
                       EFI_EVENT* event);
  Result<> CreateEventEx(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                         const void* context, const EFI_GUID* group, EFI_EVENT* event);
  Result<> WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);
  Result<> ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers,
                             EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive);

  UINTN WatchdogSeconds() const { return watchdog_seconds_; }

 private:
  void FillBootServices();
  void FillDxeServices();
  void SealSystemTable();

  // The memory services go last, so that whatever the other parts free as they go still finds
  // the pool.
  MemoryServices memory_;
  EventService events_;
  HandleDatabase handles_;
  ImageService images_;
  MemorySpace memory_space_;
  IoSpace io_space_;
  std::span<const Resource> resources_;  // until the memory spaces are built
  UINT8 address_bits_ = 0;
  EFI_BOOT_SERVICES boot_services_ = {};
  DXE_SERVICES dxe_services_ = {};
  EFI_SYSTEM_TABLE* system_table_ = nullptr;  // in runtime memory: it outlives boot services
  UINTN configuration_capacity_ = 0;
  EFI_HANDLE core_image_ = nullptr;
  UINT64 monotonic_count_ = 0;
  UINTN watchdog_seconds_ = 0;
  bool before_exit_signalled_ = false;
  BootServicesEndObserver* end_observer_ = nullptr;
};

}  // namespace dxe
