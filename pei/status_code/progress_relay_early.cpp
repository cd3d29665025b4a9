// ProgressRelayEarly: owns EFI_PEI_PROGRESS_CODE_PPI, to which the foundation's
// ReportStatusCode forwards, and hands every code to the handlers registered through
// EFI_PEI_RSC_HANDLER_PPI. It keeps nothing but its tables, in HOBs.
#include "base/guid.h"
#include "pei/lib/pei_services_pointer.h"
#include "pei/status_code/handler_tables.h"

namespace {

using status_code::HandlerTables;
using status_code::PeiHobs;

const EFI_PEI_SERVICES** CurrentServices() {
  return reinterpret_cast<const EFI_PEI_SERVICES**>(pei::LoadPeiServicesTable());
}

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK handler) {
  PeiHobs hobs(CurrentServices());
  return StatusOf(HandlerTables(hobs).Register(handler));
}

EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK handler) {
  PeiHobs hobs(CurrentServices());
  return StatusOf(HandlerTables(hobs).Unregister(handler));
}

EFI_STATUS EFIAPI RouteStatusCode(const EFI_PEI_SERVICES** services, EFI_STATUS_CODE_TYPE type,
                                  EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                  const EFI_GUID* caller, const EFI_STATUS_CODE_DATA* data) {
  if (services == nullptr) services = CurrentServices();
  PeiHobs hobs(services);
  HandlerTables(hobs).ForEach([&](EFI_PEI_RSC_HANDLER_CALLBACK handler) {
    handler(services, type, value, instance, caller, data);
  });
  return EFI_SUCCESS;
}

constinit EFI_PEI_RSC_HANDLER_PPI g_handler_ppi = {Register, Unregister};
constinit EFI_PEI_PROGRESS_CODE_PPI g_progress_ppi = {RouteStatusCode};

constinit EFI_PEI_PPI_DESCRIPTOR g_handler_descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    GuidOf(EFI_PEI_RSC_HANDLER_PPI_GUID), &g_handler_ppi};
constinit EFI_PEI_PPI_DESCRIPTOR g_progress_descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    GuidOf(EFI_PEI_PROGRESS_CODE_PPI_GUID), &g_progress_ppi};

// An earlier progress-code PPI gives way to the router.
Result<> StartRouter(const EFI_PEI_SERVICES** services) {
  PeiHobs hobs(services);
  TRY(HandlerTables(hobs).Start());
  TRY_STATUS((*services)->InstallPpi(services, &g_handler_descriptor));
  EFI_PEI_PPI_DESCRIPTOR* earlier = nullptr;
  if (!EFI_ERROR((*services)->LocatePpi(services, &EFI_PEI_PROGRESS_CODE_PPI_GUID, 0, &earlier,
                                        nullptr))) {
    return FromStatus((*services)->ReInstallPpi(services, earlier, &g_progress_descriptor));
  }
  return FromStatus((*services)->InstallPpi(services, &g_progress_descriptor));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  return StatusOf(StartRouter(services));
}
