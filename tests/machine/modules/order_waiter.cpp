// Runs only once the order provider's PPI is installed (its dependency expression says so), and
// checks that it is.
#include "tests/machine/modules/early_test_support.h"

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  void* ppi = nullptr;
  const EFI_STATUS found = (*services)->LocatePpi(services, &kTestOrderPpiGuid, 0, nullptr, &ppi);
  Say("Zera test: the order waiter runs, the provider's PPI is %a\n",
      EFI_ERROR(found) ? "missing" : "there");
  return EFI_SUCCESS;
}
