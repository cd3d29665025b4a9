// The HII database module: installs the database, string and configuration-routing protocols,
// which live as long as the machine.
#include "base/entry/module_entry.h"
#include "platform/hii/hii_service.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  auto service = Owned<hii::HiiService>::Make();
  if (!service) return service.error();
  if (const auto installed = (*service)->Install(system_table->BootServices); !installed) {
    return installed.error();
  }
  service->Release();
  return EFI_SUCCESS;
}
