// Waits for a PPI that nothing installs: the dispatcher must never run it.
#include "tests/machine/modules/early_test_support.h"

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  Say("Zera test: the never-ready module ran\n");
  return EFI_SUCCESS;
}
