// Installs the PPI that the order waiter, which lies before it in the volume, waits for: the
// waiter can only run in a later pass.
#include "tests/machine/modules/early_test_support.h"

namespace {

constinit EFI_PEI_PPI_DESCRIPTOR g_order_ppi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, GuidOf(kTestOrderPpiGuid),
    nullptr};

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  Say("Zera test: the order provider installs its PPI\n");
  return (*services)->InstallPpi(services, &g_order_ppi);
}
