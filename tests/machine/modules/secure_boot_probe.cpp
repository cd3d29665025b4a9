// A DXE driver for the test image that runs once variables can be written: it reports SecureBoot
// and what LoadImage makes of each image fw_cfg gives it as "opt/zera/secure-boot-image-<n>", n
// from 0 to 9. Without images it does nothing.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "pei/lib/fw_cfg.h"
#include "uefi/global_variable.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system) {
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  EFI_RUNTIME_SERVICES* runtime = system->RuntimeServices;
  auto first = pei::FwCfgReadFile(fw_cfg, "opt/zera/secure-boot-image-0");
  if (!first) return EFI_SUCCESS;
  UINT8 secure_boot = 0;
  UINTN size = sizeof(secure_boot);
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  (void)runtime->GetVariable(const_cast<CHAR16*>(u"SecureBoot"), &global, nullptr, &size,
                             &secure_boot);
  serial_log::Print("Zera test: SecureBoot %u\n", secure_boot);

  char item[] = "opt/zera/secure-boot-image-0";
  for (unsigned index = 0; index < 10; ++index) {
    item[sizeof(item) - 2] = static_cast<char>('0' + index);
    auto image = pei::FwCfgReadFile(fw_cfg, item);
    if (!image) break;
    EFI_HANDLE loaded = nullptr;
    const EFI_STATUS status = system->BootServices->LoadImage(
        FALSE, image_handle, nullptr, image->data(), image->size(), &loaded);
    serial_log::Print("Zera test: image %u: %r\n", index, status);
    if (status == EFI_SUCCESS) (void)system->BootServices->UnloadImage(loaded);
  }
  return EFI_SUCCESS;
}
