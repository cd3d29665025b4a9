// SetupFront, the setup application: its entry shows the front page once and returns.
#include "base/entry/module_entry.h"
#include "ui/setup/front_page/front_page.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  (void)setup::RunFrontPage();
  return EFI_SUCCESS;
}
