// The runtime driver: the runtime services as the operating system calls them, for the rest of
// the machine's life. It fills in the runtime services table that the DXE core keeps in runtime
// memory, owns the runtime architectural protocol whose lists the core fills, and installs the
// architectural protocols of the clock, reset and monotonic counter.
//
// Everything here must work after SetVirtualAddressMap, when boot services are gone and only
// converted addresses are mapped: the state lives in globals whose pointers the relocation
// moves, nothing is built in memory at run time, and no call goes through a pointer that the
// relocation does not reach.
//
// Variables come from the variable driver, which takes over their four entries of the table;
// until it does they answer as a store that holds nothing and cannot be written.
#include "base/checksum/crc32.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/services.h"
#include "pei/lib/pm_timer.h"
#include "platform/clock/rtc_clock.h"
#include "platform/runtime/address_switch.h"
#include "platform/runtime/reset.h"
#include "platform/runtime/time_zone_store.h"
#include "uefi/event_groups.h"
#include "uefi/loaded_image.h"
#include "uefi/pi/runtime_arch.h"

namespace {

constinit EFI_RUNTIME_ARCH_PROTOCOL g_arch = {};
constinit EFI_SYSTEM_TABLE* g_system = nullptr;
constinit EFI_BOOT_SERVICES* g_boot = nullptr;  // until boot services end
constinit const void* g_own_image = nullptr;
constinit runtime::AddressSwitch g_switch;
constinit rtc::RtcClock g_clock;
constinit runtime::TimeZoneStore g_time_zone;
constinit UINT16 g_pm1a_control = 0;
constinit UINT32 g_high_count = 0;
constinit EFI_EVENT g_reset_event = nullptr;

bool AtRuntime() { return g_arch.AtRuntime != FALSE; }

// Before boot services end, callers at any level below TPL_HIGH_LEVEL share the devices; after,
// the operating system calls one service at a time.
class Exclusive {
 public:
  Exclusive() : raised_(!AtRuntime()) {
    if (raised_) old_ = g_boot->RaiseTPL(TPL_HIGH_LEVEL);
  }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
  ~Exclusive() {
    if (raised_) g_boot->RestoreTPL(old_);
  }

 private:
  bool raised_;
  EFI_TPL old_ = TPL_APPLICATION;
};

template <typename Table>
void Seal(Table& table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(BytesAt(&table, table.Hdr.HeaderSize));
}

// --- Time -----------------------------------------------------------------------------------

EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  Exclusive exclusive;
  return g_clock.GetTime(time, capabilities, g_time_zone.Load());
}

EFI_STATUS EFIAPI SetTime(EFI_TIME* time) {
  Exclusive exclusive;
  rtc::Settings settings = g_time_zone.Load();
  const EFI_STATUS status = g_clock.SetTime(time, settings);
  if (!EFI_ERROR(status)) g_time_zone.Save(settings);
  return status;
}

// The clock's alarm cannot wake a powered-off machine here.
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN* enabled, BOOLEAN* pending, EFI_TIME* time) {
  if (enabled == nullptr || pending == nullptr || time == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }

// --- Virtual addresses ----------------------------------------------------------------------

EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                       EFI_MEMORY_DESCRIPTOR* map) {
  if (!AtRuntime() || g_arch.VirtualMode != FALSE) return EFI_UNSUPPORTED;
  const auto checked = runtime::VirtualMap::Check(map_size, descriptor_size, version, map);
  if (!checked.has_value()) return checked.error();
  return StatusOf(
      g_switch.Switch(*checked, g_arch, {g_system, g_system->RuntimeServices}, g_own_image));
}

EFI_STATUS EFIAPI ConvertPointer(UINTN disposition, void** address) {
  return StatusOf(g_switch.ConvertPointer(disposition, address));
}

// --- Variables, until the variable driver takes over ---------------------------------------

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* vendor, UINT32*, UINTN* size, void*) {
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* vendor) {
  if (size == nullptr || name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* vendor, UINT32, UINTN, void*) {
  if (name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64* maximum_storage, UINT64* remaining,
                                    UINT64* maximum_variable) {
  if (maximum_storage == nullptr || remaining == nullptr || maximum_variable == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}

// --- Counter, reset, capsules ---------------------------------------------------------------

// The high half of the platform's monotonic count belongs in a non-volatile variable too; until
// the store exists it starts from 0 on every boot.
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* high) {
  if (high == nullptr) return EFI_INVALID_PARAMETER;
  Exclusive exclusive;
  if (g_high_count == UINT32_MAX) return EFI_DEVICE_ERROR;
  *high = ++g_high_count;
  return EFI_SUCCESS;
}

void EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS, UINTN, void*) {
  // Those who asked to hear of a reset hear of it while boot services last.
  if (!AtRuntime() && g_reset_event != nullptr) g_boot->SignalEvent(g_reset_event);
  runtime::RequestReset(type, g_pm1a_control);
  for (;;) {
    hw::DisableInterrupts();
    hw::Halt();
  }
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return EFI_UNSUPPORTED;
}

void EFIAPI Ignore(EFI_EVENT, void*) {}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
  g_system = system;
  g_boot = system->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (EFI_STATUS status =
          g_boot->HandleProtocol(image, const_cast<EFI_GUID*>(&EFI_LOADED_IMAGE_PROTOCOL_GUID),
                                 reinterpret_cast<void**>(&loaded));
      EFI_ERROR(status)) {
    return status;
  }
  g_own_image = loaded->ImageBase;
  if (const auto timer = pei::SetUpPmTimerBase(); timer.has_value()) {
    g_pm1a_control = runtime::Pm1aControlFromTimer(*timer);
  }
  g_arch.ImageHead = {&g_arch.ImageHead, &g_arch.ImageHead};
  g_arch.EventHead = {&g_arch.EventHead, &g_arch.EventHead};

  EFI_RUNTIME_SERVICES& services = *system->RuntimeServices;
  services.GetTime = GetTime;
  services.SetTime = SetTime;
  services.GetWakeupTime = GetWakeupTime;
  services.SetWakeupTime = SetWakeupTime;
  services.SetVirtualAddressMap = SetVirtualAddressMap;
  services.ConvertPointer = ConvertPointer;
  services.GetVariable = GetVariable;
  services.GetNextVariableName = GetNextVariableName;
  services.SetVariable = SetVariable;
  services.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  services.ResetSystem = ResetSystem;
  services.UpdateCapsule = UpdateCapsule;
  services.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  services.QueryVariableInfo = QueryVariableInfo;
  Seal(services);

  if (EFI_STATUS status = g_boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr,
                                                &EFI_EVENT_GROUP_RESET_SYSTEM, &g_reset_event);
      EFI_ERROR(status)) {
    return status;
  }
  EFI_HANDLE handle = nullptr;
  return g_boot->InstallMultipleProtocolInterfaces(
      &handle, &EFI_RUNTIME_ARCH_PROTOCOL_GUID, &g_arch, &EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL_GUID,
      nullptr, &EFI_RESET_ARCH_PROTOCOL_GUID, nullptr, &EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL_GUID,
      nullptr, nullptr);
}
