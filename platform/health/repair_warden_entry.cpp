// RepairWarden: publishes the driver-health manager's two form sets on a handle of its own. The
// records are collected each time a form opens.
#include "base/allocator.h"
#include "base/entry/module_entry.h"
#include "platform/health/health_panel.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  auto panel = Owned<health::HealthPanel>::Make();
  if (!panel) return panel.error();
  (void)(*panel)->Install();  // without its forms the platform simply lists no driver health
  panel->Release();           // the forms stay for as long as the firmware runs
  return EFI_SUCCESS;
}
