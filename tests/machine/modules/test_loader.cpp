// A loader for boot-option tests: started by boot device selection, it says so on the console
// and returns, so that a test sees which option ran.
#include "base/entry/module_entry.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  CHAR16 line[] = u"zera-test-loader started\r\n";
  system->ConOut->OutputString(system->ConOut, line);
  return EFI_SUCCESS;
}
