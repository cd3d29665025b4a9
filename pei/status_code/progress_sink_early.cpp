// ProgressSinkEarly: registers one status-code handler that keeps the last codes of the early
// phase in the memory log, a HOB that DXE reads.
#include "pei/lib/pei_services_pointer.h"
#include "pei/status_code/memory_log.h"

namespace {

using status_code::MemoryLog;
using status_code::PeiHobs;

EFI_STATUS EFIAPI StatusCodeMemoryLog(const EFI_PEI_SERVICES** services, EFI_STATUS_CODE_TYPE type,
                                      EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID*,
                                      const EFI_STATUS_CODE_DATA*) {
  if (services == nullptr) {
    services = reinterpret_cast<const EFI_PEI_SERVICES**>(pei::LoadPeiServicesTable());
  }
  PeiHobs hobs(services);
  MemoryLog(hobs).Record(type, value, instance);
  return EFI_SUCCESS;
}

Result<> StartSink(const EFI_PEI_SERVICES** services) {
  void* found = nullptr;
  TRY_STATUS((*services)->LocatePpi(services, &EFI_PEI_RSC_HANDLER_PPI_GUID, 0, nullptr, &found));
  auto* router = static_cast<EFI_PEI_RSC_HANDLER_PPI*>(found);
  PeiHobs hobs(services);
  TRY(MemoryLog(hobs).Start());
  return FromStatus(router->Register(StatusCodeMemoryLog));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  return StatusOf(StartSink(services));
}
