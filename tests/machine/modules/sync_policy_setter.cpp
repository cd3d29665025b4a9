// Sets the SMI rendezvous to relaxed mode, just before the SMM loader starts the SMM processor
// driver that reads it, when fw_cfg holds "opt/zera/smi-relaxed". The processors also get ten
// seconds to arrive instead of one: on a busy host an emulated processor can be held off its
// thread for longer than a second, and the test's BSP switch waits for one named processor.
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "pei/lib/fw_cfg.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (!pei::FwCfgLookupItem(pei::FwCfgDetect(), "opt/zera/smi-relaxed").has_value()) {
    return EFI_SUCCESS;
  }
  void* interface = nullptr;
  if (TheBootServices()->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr,
                                        &interface) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  auto& token_protocol = *static_cast<PCD_TOKEN_PROTOCOL*>(interface);
  constexpr UINT64 kPatientArrivalUs = 10'000'000;
  if (const EFI_STATUS status =
          Set(token_protocol, tokens::kSmiArrivalTimeoutUs, kPatientArrivalUs);
      status != EFI_SUCCESS) {
    return status;
  }
  constexpr UINT8 kRelaxed = 1;
  return Set(token_protocol, tokens::kSmiSyncPolicy, kRelaxed);
}
