// The form browser module: installs EFI_FORM_BROWSER2_PROTOCOL and its extension, which live as
// long as the machine.
#include "base/entry/module_entry.h"
#include "platform/browser/form_browser.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  auto browser = Owned<browser::FormBrowser>::Make();
  if (!browser) return browser.error();
  if (const auto installed = (*browser)->Install(system_table->BootServices); !installed) {
    return installed.error();
  }
  browser->Release();
  return EFI_SUCCESS;
}
