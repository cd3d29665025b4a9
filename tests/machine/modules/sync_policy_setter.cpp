// Sets the SMI rendezvous to relaxed mode, just before the SMM loader starts the SMM processor
// driver that reads it, when fw_cfg holds "opt/zera/smi-relaxed".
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
  constexpr UINT8 kRelaxed = 1;
  return Set(*static_cast<PCD_TOKEN_PROTOCOL*>(interface), tokens::kSmiSyncPolicy, kRelaxed);
}
