// The entry of MultiCoreEarly: it waits for permanent memory, then starts the processors and
// installs the two multiprocessor PPIs and the self-test record's PPI, whose members are the thin
// front ends below.
#include ZERA_CONFIG_HEADER

#include <cstring>
#include <memory>

#include "base/hob_list.h"
#include "cpu/multicore/machine_processors.h"
#include "cpu/multicore/multicore_early.h"
#include "pei/lib/pei_services_pointer.h"
#include "storage/lib/smm_services.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/pi/security_phase.h"

namespace {

using cpu::MpServices;

constexpr cpu::MultiCoreTokens kTokens = {tokens::kBootCpuCount, tokens::kPossibleCpuCount,
                                          tokens::kSevEsActive, tokens::kGhcbAreaBase,
                                          tokens::kPageEncryptionMask};

// The module's state once memory exists, in PEI pool memory that lasts to the end of PEI.
struct Started {
  Started(const EFI_PEI_SERVICES** services, const PCD_TOKEN_PPI& tokens)
      : phase(services), early(cpu::TheMachineProcessors(), phase, phase, phase, tokens, kTokens) {}

  pei::PeiServicesPhase phase;
  cpu::MultiCoreEarly early;
};
constinit Started* g_started = nullptr;

MpServices Services() { return MpServices(g_started->early.Core()); }

template <typename T>
EFI_STATUS StatusOfValue(const Result<T>& result, T* out) {
  if (!result.has_value()) return result.error();
  *out = *result;
  return EFI_SUCCESS;
}

// --- The PI PPI -------------------------------------------------------------------------------

EFI_STATUS EFIAPI GetNumberOfProcessors(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*,
                                        UINTN* count, UINTN* enabled) {
  return StatusOf(Services().GetNumberOfProcessors(count, enabled));
}
EFI_STATUS EFIAPI GetProcessorInfo(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*,
                                   UINTN number, EFI_PROCESSOR_INFORMATION* info) {
  return StatusOf(Services().GetProcessorInfo(number, info));
}
EFI_STATUS EFIAPI StartupAllAPs(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*,
                                EFI_AP_PROCEDURE procedure, BOOLEAN single_thread, UINTN timeout,
                                void* argument) {
  return StatusOf(Services().StartupAll(procedure, single_thread != 0, timeout, argument, true));
}
EFI_STATUS EFIAPI StartupThisAP(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*,
                                EFI_AP_PROCEDURE procedure, UINTN number, UINTN timeout,
                                void* argument) {
  return StatusOf(Services().StartupThisAP(procedure, number, timeout, argument));
}
EFI_STATUS EFIAPI SwitchBSP(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*, UINTN number,
                            BOOLEAN enable_old) {
  return StatusOf(Services().SwitchBsp(number, enable_old != 0));
}
EFI_STATUS EFIAPI EnableDisableAP(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*,
                                  UINTN number, BOOLEAN enable, UINT32* health) {
  return StatusOf(Services().EnableDisableAP(number, enable != 0, health));
}
EFI_STATUS EFIAPI WhoAmI(const EFI_PEI_SERVICES**, const EFI_PEI_MP_SERVICES_PPI*, UINTN* number) {
  if (number == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOfValue(Services().WhoAmI(), number);
}

// --- The same without the services argument, and StartupAllCPUs -------------------------------

EFI_STATUS EFIAPI ExGetNumberOfProcessors(UINTN* count, UINTN* enabled) {
  return StatusOf(Services().GetNumberOfProcessors(count, enabled));
}
EFI_STATUS EFIAPI ExGetProcessorInfo(UINTN number, EFI_PROCESSOR_INFORMATION* info) {
  return StatusOf(Services().GetProcessorInfo(number, info));
}
EFI_STATUS EFIAPI ExStartupAllAPs(EFI_AP_PROCEDURE procedure, BOOLEAN single_thread, UINTN timeout,
                                  void* argument) {
  return StatusOf(Services().StartupAll(procedure, single_thread != 0, timeout, argument, true));
}
EFI_STATUS EFIAPI ExStartupThisAP(EFI_AP_PROCEDURE procedure, UINTN number, UINTN timeout,
                                  void* argument) {
  return StatusOf(Services().StartupThisAP(procedure, number, timeout, argument));
}
EFI_STATUS EFIAPI ExSwitchBSP(UINTN number, BOOLEAN enable_old) {
  return StatusOf(Services().SwitchBsp(number, enable_old != 0));
}
EFI_STATUS EFIAPI ExEnableDisableAP(UINTN number, BOOLEAN enable, UINT32* health) {
  return StatusOf(Services().EnableDisableAP(number, enable != 0, health));
}
EFI_STATUS EFIAPI ExWhoAmI(UINTN* number) {
  if (number == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOfValue(Services().WhoAmI(), number);
}
EFI_STATUS EFIAPI ExStartupAllCPUs(EFI_AP_PROCEDURE procedure, UINTN timeout, void* argument) {
  return StatusOf(Services().StartupAll(procedure, false, timeout, argument, false));
}

constinit EFI_PEI_MP_SERVICES_PPI g_mp_services = {GetNumberOfProcessors,
                                                   GetProcessorInfo,
                                                   StartupAllAPs,
                                                   StartupThisAP,
                                                   SwitchBSP,
                                                   EnableDisableAP,
                                                   WhoAmI};
constinit cpu::PEI_MP_SERVICES_EX_PPI g_mp_services_ex = {
    ExGetNumberOfProcessors, ExGetProcessorInfo, ExStartupAllAPs, ExStartupThisAP, ExSwitchBSP,
    ExEnableDisableAP,       ExWhoAmI,           ExStartupAllCPUs};
constinit EFI_GUID g_mp_services_ex_guid = cpu::PEI_MP_SERVICES_EX_PPI_GUID;
constinit EFI_GUID g_mp_services_guid = EFI_PEI_MP_SERVICES_PPI_GUID;
constinit EFI_PEI_PPI_DESCRIPTOR g_mp_ppis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &g_mp_services_ex_guid, &g_mp_services_ex},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &g_mp_services_guid,
     &g_mp_services},
};

// --- The self-test record, answered from its HOB ----------------------------------------------

EFI_STATUS EFIAPI PlatformInformation2(const EFI_PEI_SERVICES** services, UINT64* size,
                                       EFI_SEC_PLATFORM_INFORMATION_RECORD2* record) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  void* list = nullptr;
  if (services == nullptr || (*services)->GetHobList(services, &list) != EFI_SUCCESS ||
      list == nullptr) {
    *size = 0;
    return EFI_SUCCESS;
  }
  EFI_HOB_HANDOFF_INFO_TABLE table;
  std::memcpy(&table, list, sizeof(table));
  const auto start = reinterpret_cast<uintptr_t>(list);
  const ByteView hobs = BytesAt(list, static_cast<size_t>(table.EfiEndOfHobList + 8 - start));
  const auto found = FindGuidHob(hobs, EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID);
  if (!found.has_value() || !found->has_value()) {
    *size = 0;
    return EFI_SUCCESS;
  }
  const ByteView data = (*found)->data;
  if (*size < data.size() || record == nullptr) {
    *size = data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(record, data.data(), data.size());
  *size = data.size();
  return EFI_SUCCESS;
}

constinit EFI_SEC_PLATFORM_INFORMATION2_PPI g_platform_information = {PlatformInformation2};
constinit EFI_GUID g_platform_information_guid = EFI_SEC_PLATFORM_INFORMATION2_PPI_GUID;
constinit EFI_PEI_PPI_DESCRIPTOR g_platform_information_ppi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &g_platform_information_guid, &g_platform_information};

// --- Notifications ------------------------------------------------------------------------------

// The HLT loop wakes every AP with INIT-SIPI-SIPI anyway; the other loops would start doing so
// here, once SMM has run on every processor.
EFI_STATUS EFIAPI S3SmmReady(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  if (g_started != nullptr) {
    cpu::MP_CORE_DATA& data = g_started->early.Core().Data();
    if (data.ParkMode != cpu::ApParkMode::kHalt) data.AlwaysInitSipiWake = TRUE;
  }
  return EFI_SUCCESS;
}

constexpr UINTN kOnInstall =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
// Installed on S3 resume once SMM has run on every processor.
constinit EFI_GUID g_s3_smm_ready_guid = nv::kS3SmmReadyGuid;
constinit EFI_PEI_NOTIFY_DESCRIPTOR g_s3_smm_ready = {kOnInstall, &g_s3_smm_ready_guid, S3SmmReady};

EFI_STATUS EFIAPI MpServicesReady(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  const EFI_PEI_SERVICES** table = const_cast<const EFI_PEI_SERVICES**>(services);
  pei::PeiServicesPhase phase(table);
  const auto tokens = phase.LocatePpi(PCD_TOKEN_PPI_GUID);
  if (!tokens.has_value()) return tokens.error();
  auto* memory = static_cast<Started*>(phase.AllocatePool(sizeof(Started)));
  if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
  g_started = std::construct_at(memory, table, *static_cast<const PCD_TOKEN_PPI*>(*tokens));
  return StatusOf(
      g_started->early.Start({g_mp_ppis, &g_platform_information_ppi, &g_s3_smm_ready}));
}

constinit EFI_GUID g_memory_discovered_guid = EFI_PEI_MEMORY_DISCOVERED_PPI_GUID;
constinit EFI_PEI_NOTIFY_DESCRIPTOR g_memory_discovered = {kOnInstall, &g_memory_discovered_guid,
                                                           MpServicesReady};

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  return (*services)->NotifyPpi(services, &g_memory_discovered);
}
