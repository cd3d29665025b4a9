// The library's link to the firmware. The start-up steps keep the image handle, the UEFI tables
// and the HII protocols once, before anything else runs; every other routine reaches the firmware
// only through what they kept. Beside them: configuration-table and protocol look-up, and reading
// a UEFI variable into a fresh pool buffer.
#pragma once

#include "base/bytes.h"
#include "base/pool.h"
#include "base/result.h"
#include "uefi/hii.h"
#include "uefi/system_table.h"

struct EFI_DXE_SERVICES;  // the PI DXE services table

// --- Start-up steps, run in this order by an image's library start-up ----------------------

// Keeps the image handle, the system table and its boot services, and makes the boot-services
// pool the allocator of the owning types.
Result<> SaveBootServicesTables(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
// Keeps the system table's runtime services.
Result<> SaveRuntimeServicesTable(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
// Locates the HII string, database, configuration-routing, font and image protocols; a protocol
// the platform lacks stays null and is not reported.
Result<> LocateHiiProtocols();
// Keeps the HOB list's configuration table the first time it is called (null when absent).
Result<> LoadHobList();
// Keeps the DXE services table; EFI_NOT_FOUND when the system table has none.
Result<> LoadDxeServicesTable();

// --- What the start-up steps kept -----------------------------------------------------------

EFI_HANDLE TheImageHandle();
EFI_SYSTEM_TABLE* TheSystemTable();
EFI_BOOT_SERVICES* TheBootServices();
EFI_RUNTIME_SERVICES* TheRuntimeServices();
void* TheHobList();
EFI_DXE_SERVICES* TheDxeServices();

// Any of them may be null when the platform has none.
struct HiiProtocols {
  EFI_HII_STRING_PROTOCOL* string = nullptr;
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* config_routing = nullptr;
  EFI_HII_FONT_PROTOCOL* font = nullptr;
  EFI_HII_IMAGE_PROTOCOL* image = nullptr;
};
const HiiProtocols& TheHiiProtocols();

// --- Look-ups -------------------------------------------------------------------------------

// The VendorTable of the first configuration-table entry with this GUID; EFI_NOT_FOUND when none.
Result<void*> FindConfigurationTable(const EFI_GUID& guid);

// The first instance of a protocol in the handle database, or null.
void* FindProtocol(const EFI_GUID& guid);
template <typename Protocol>
Protocol* FindProtocol(const EFI_GUID& guid) {
  return static_cast<Protocol*>(FindProtocol(guid));
}

// Debug-only steps (clearing a pointer after its buffer is freed, a diagnostic device-path text)
// run behind this; in this firmware they always run.
constexpr bool IsDebugCodeEnabled() { return true; }

// --- Variables ------------------------------------------------------------------------------

struct VariableValue {
  Pooled<UINT8> data;  // null for a variable without data
  UINTN size = 0;

  ByteView View() const { return {data.get(), size}; }
};

// A UEFI variable in a new pool buffer. The status of GetVariable when it cannot be read (so
// EFI_NOT_FOUND when it does not exist); EFI_OUT_OF_RESOURCES when the pool has no room.
Result<VariableValue> ReadVariableAllocated(const CHAR16* name, const EFI_GUID& guid);
// The same for a variable of EFI_GLOBAL_VARIABLE.
Result<VariableValue> ReadGlobalVariableAllocated(const CHAR16* name);
