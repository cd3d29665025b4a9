// The image check's module: it installs the security architectural protocol 2, which the DXE
// core asks about every image from outside the firmware volumes.
#include "base/entry/module_entry.h"
#include "platform/image_verifier/secure_boot_gate.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto gate = TRY(Owned<image_verifier::SecureBootGate>::Make(system_table->RuntimeServices));
    EFI_HANDLE handle = image_handle;
    EFI_GUID guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
    TRY_STATUS(system_table->BootServices->InstallProtocolInterface(
        &handle, &guid, EFI_NATIVE_INTERFACE, gate->Protocol()));
    gate.Release();  // the check serves every later load
    return {};
  }());
}
