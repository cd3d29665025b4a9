// PortAccessGuard: the CPU I/O service of SMM, in the SMM handle database and in the SMM services
// table, for the SMM drivers that drive registers (processor hot-plug among them).
#include "base/entry/module_entry.h"
#include "cpu/port_access_guard/smm_cpu_io.h"
#include "storage/lib/smm_entry.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return StatusOf([]() -> Result<> {
    nv::SmmServices& smm = *TRY(nv::EnterSmm());
    return cpu_io::PublishSmmCpuIo(smm);
  }());
}
