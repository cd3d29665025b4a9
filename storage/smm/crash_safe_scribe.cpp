// CrashSafeScribe: the fault-tolerant write in SMM, over StorageBankGuard's flash block service.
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
    auto scribe = TRY(nv::CrashSafeScribe::Start(smm, &g_memory_maps));
    scribe.Release();  // it stays for as long as the machine runs
    return {};
  }());
}
