// A status-code service of the test image that writes every code it is given to the serial port,
// when "opt/zera/status-codes" is in fw_cfg. It starts before the SMM loader, so that the SMM
// drivers find it while they start.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/services.h"
#include "pei/lib/fw_cfg.h"
#include "uefi/status_code_runtime.h"

namespace {

EFI_STATUS EFIAPI Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32,
                         const EFI_GUID* caller, const EFI_STATUS_CODE_DATA*) {
  static constexpr EFI_GUID kNobody = {};
  serial_log::Print("Zera test: status code %x %x from %g\n", type, value,
                    caller != nullptr ? caller : &kNobody);
  return EFI_SUCCESS;
}

constinit EFI_STATUS_CODE_RUNTIME_PROTOCOL g_service = {Report};

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (!pei::FwCfgLookupItem(pei::FwCfgDetect(), "opt/zera/status-codes").has_value()) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE handle = nullptr;
  return TheBootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      &g_service);
}
