// An early module for the test image that waits for the read-only variable PPI and says what it
// reads of the variable probe's vendor: the boot count and how many variables it lists.
#include "tests/machine/modules/early_test_support.h"
#include "uefi/pi/read_only_variable.h"

namespace {

constexpr EFI_GUID kVendor = {
    0x7E1C43A9, 0x52D0, 0x4B8E, {0x9A, 0x61, 0x3C, 0x05, 0xD2, 0x7F, 0x18, 0xB4}};

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  void* located = nullptr;
  EFI_STATUS status = (*services)->LocatePpi(services, GuidOf(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID),
                                             0, nullptr, &located);
  if (EFI_ERROR(status)) return status;
  const auto* variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(located);
  UINT32 boots = 0;
  UINTN size = sizeof(boots);
  status = variables->GetVariable(variables, u"Boots", &kVendor, nullptr, &size, &boots);
  Say("Zera test: early phase reads Boots: %r, %u\n", status, EFI_ERROR(status) ? 0 : boots);

  CHAR16 name[64] = {};
  EFI_GUID guid = {};
  UINTN listed = 0;
  for (UINTN steps = 0; steps < 1000; ++steps) {
    size = sizeof(name);
    if (EFI_ERROR(variables->NextVariableName(variables, &size, name, &guid))) break;
    if (guid == kVendor) ++listed;
  }
  Say("Zera test: early phase lists %u variables of the test vendor\n", listed);
  return EFI_SUCCESS;
}
