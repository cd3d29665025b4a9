// SealedVault: the lock boxes in SMM, which keep what the S3 resume must find untouched.
#include "base/entry/module_entry.h"
#include "storage/lib/smm_entry.h"
#include "storage/smm/boot_memory_maps.h"
#include "storage/smm/smm_drivers.h"

namespace {

constinit nv::BootMemoryMaps g_memory_maps;

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return StatusOf([]() -> Result<> {
    nv::SmmServices& smm = *TRY(nv::EnterSmm());
    auto vault = TRY(nv::SealedVault::Start(smm, &g_memory_maps));
    vault.Release();  // it stays for as long as the machine runs
    return {};
  }());
}
