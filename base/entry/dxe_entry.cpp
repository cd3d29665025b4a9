// The entry point of every DXE driver and UEFI application: the library's start-up steps, then
// the module's own main function.
#include "base/device_path/device_path.h"
#include "base/entry/module_entry.h"
#include "base/guid.h"
#include "base/print/console.h"
#include "base/result.h"
#include "base/services.h"

void SetImageUnload(EFI_HANDLE image, EFI_IMAGE_UNLOAD unload) {
  void* loaded = nullptr;
  if (!EFI_ERROR(TheBootServices()->HandleProtocol(image, GuidOf(EFI_LOADED_IMAGE_PROTOCOL_GUID),
                                                   &loaded))) {
    static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->Unload = unload;
  }
}

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_HANDLE image_handle,
                                             EFI_SYSTEM_TABLE* system_table) {
  if (const auto saved = SaveBootServicesTables(image_handle, system_table); !saved) {
    return saved.error();
  }
  if (const auto saved = SaveRuntimeServicesTable(image_handle, system_table); !saved) {
    return saved.error();
  }
  // What the platform lacks stays null: each routine that needs it then gives null or 0, and a
  // module that cannot do without it says so itself.
  (void)LocateHiiProtocols();
  (void)LoadHobList();
  (void)LoadDxeServicesTable();
  LocateDevicePathUtilities();
  SetConsoleSystemTable(system_table);
  return ModuleMain(image_handle, system_table);
}
