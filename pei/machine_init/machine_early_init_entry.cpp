// The entry of MachineEarlyInit: connects the platform logic to the PEI services and the token
// PPI, and owns the notifications that run once the multiprocessor services and the variable
// reader exist.
#include ZERA_CONFIG_HEADER

#include "base/hardware.h"
#include "pei/machine_init/machine_early_init.h"

namespace {

using machine_init::MachineEarlyInit;

// Read by every processor's feature-control procedure, after the entry has stored it.
constinit uint64_t g_feature_control = 0;

EFI_STATUS EFIAPI ClearCacheNotify(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR*,
                                   void* ppi) {
  return machine_init::RunOnEveryProcessor(const_cast<const EFI_PEI_SERVICES**>(services),
                                           *static_cast<const EFI_PEI_MP_SERVICES_PPI*>(ppi),
                                           machine_init::WriteBackInvalidateCaches, nullptr);
}

EFI_STATUS EFIAPI FeatureControlNotify(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR*,
                                       void* ppi) {
  return machine_init::RunOnEveryProcessor(const_cast<const EFI_PEI_SERVICES**>(services),
                                           *static_cast<const EFI_PEI_MP_SERVICES_PPI*>(ppi),
                                           machine_init::WriteFeatureControl, &g_feature_control);
}

EFI_STATUS EFIAPI MemoryTypeInfoNotify(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR*,
                                       void* ppi) {
  pei::PeiServicesPhase phase(const_cast<const EFI_PEI_SERVICES**>(services));
  return StatusOf(MachineEarlyInit::BuildMemoryUsageFromVariable(
      phase, *static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(ppi)));
}

constexpr UINTN kOnInstall =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constinit EFI_GUID g_mp_services_guid = EFI_PEI_MP_SERVICES_PPI_GUID;
constinit EFI_GUID g_variables_guid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
constinit EFI_PEI_NOTIFY_DESCRIPTOR g_clear_cache = {kOnInstall, &g_mp_services_guid,
                                                     ClearCacheNotify};
constinit EFI_PEI_NOTIFY_DESCRIPTOR g_feature_control_notify = {kOnInstall, &g_mp_services_guid,
                                                                FeatureControlNotify};
constinit EFI_PEI_NOTIFY_DESCRIPTOR g_memory_type_info = {kOnInstall, &g_variables_guid,
                                                          MemoryTypeInfoNotify};

constexpr machine_init::PlatformConfig kConfig = {
    // Only the configuration with SMM sizes TSEG.
    .smm = tokens::kTsegMegabytes.Present(),
    .tokens =
        {
            .s3_enabled = tokens::kSmmS3Enabled,
            .emulated_variable_store = tokens::kEmulatedVariableStoreBase,
            .ghcb_base = tokens::kGhcbAreaBase,
            .ghcb_size = tokens::kGhcbAreaSize,
            .xen_guest = tokens::kXenGuest,
            .encryption_mask = tokens::kPageEncryptionMask,
            .nx_for_stack = tokens::kNxForStack,
            .sev_policy = tokens::kSevPolicy,
            .boot_cpu_count = tokens::kBootCpuCount,
            .possible_cpu_count = tokens::kPossibleCpuCount,
            .sev_es_active = tokens::kSevEsActive,
            .host_bridge_id = tokens::kHostBridgeDeviceId,
            .pci_io_base = tokens::kPciIoBase,
            .pci_io_size = tokens::kPciIoSize,
            .pci_mmio32_base = tokens::kPciMmio32Base,
            .pci_mmio32_size = tokens::kPciMmio32Size,
            .pci_mmio64_base = tokens::kPciMmio64Base,
            .pci_mmio64_size = tokens::kPciMmio64Size,
            .default_smbase_ram = tokens::kDefaultSmbaseRam,
            .tseg_megabytes = tokens::kTsegMegabytes,
        },
    .notifies = {&g_clear_cache, &g_feature_control_notify, &g_memory_type_info},
};

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  pei::PeiServicesPhase phase(services);
  const auto tokens = phase.LocatePpi(PCD_TOKEN_PPI_GUID);
  if (!tokens.has_value()) return tokens.error();
  MachineEarlyInit platform(kConfig, phase, phase, phase,
                            *static_cast<const PCD_TOKEN_PPI*>(*tokens));
  platform.DetectFwCfg();
  const Result<> result = platform.Run();
  g_feature_control = platform.State().feature_control;
  // Without TSEG or the DXE volume the configuration with SMM cannot go on.
  if (!result.has_value() && kConfig.smm) {
    for (;;) hw::Halt();
  }
  return StatusOf(result);
}
