// Asks to run a second time once permanent memory is there, and says where it runs each time:
// first in place in the boot volume, then from a copy in permanent memory.
#include "tests/machine/modules/early_test_support.h"

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE file,
                                             const EFI_PEI_SERVICES** services) {
  const auto here = reinterpret_cast<uintptr_t>(&ZeraModuleEntry);
  const EFI_STATUS registered = (*services)->RegisterForShadow(file);
  if (!EFI_ERROR(registered)) {
    Say("Zera test: the shadow module runs at 0x%lx and asks to run again\n", here);
  } else {
    Say("Zera test: the shadow module runs again at 0x%lx (%r)\n", here, registered);
  }
  return EFI_SUCCESS;
}
