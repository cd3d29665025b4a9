// StorageBankGuard: the flash block service of the non-volatile volume, in SMM, where the flash
// is writable only in SMM.
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "base/services.h"
#include "storage/lib/pflash_medium.h"
#include "storage/lib/smm_entry.h"
#include "storage/smm/smm_drivers.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return StatusOf([]() -> Result<> {
    nv::SmmServices& smm = *TRY(nv::EnterSmm());
    const auto* tokens = FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID);
    auto medium = TRY(Owned<nv::PflashMedium>::Make());
    auto guard = TRY(
        nv::StorageBankGuard::StartOnFlash(smm, *medium, tokens, tokens::kFlashBlockServiceReady));
    // Both stay for as long as the machine runs.
    medium.Release();
    guard.Release();
    return {};
  }());
}
