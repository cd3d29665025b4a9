// The GUID names that dependency expressions may use: each row names a constant of an interface
// header, so the GUID is written once, where the interface is declared. Add a row when a module's
// expression needs a new name.
#include <algorithm>

#include "cpu/lib/smm_processor_service.h"
#include "pcd/lib/token_interfaces.h"
#include "tools/image/depex_compiler.h"
#include "uefi/acpi.h"
#include "uefi/device_path.h"
#include "uefi/hii.h"
#include "uefi/pci_io.h"
#include "uefi/pi/cpu_arch.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/mm_ppis.h"
#include "uefi/pi/mp_services.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/pi/read_only_variable.h"
#include "uefi/pi/runtime_arch.h"
#include "uefi/pi/smbios_protocol.h"
#include "uefi/pi/smm.h"
#include "uefi/pi/smm_communication.h"
#include "uefi/pi/smm_cpu_io2.h"
#include "uefi/pi/status_code.h"
#include "uefi/pi/timer_arch.h"
#include "uefi/unicode_collation.h"
#include "ui/display/lib/browser_extras.h"

namespace image {

namespace {

struct GuidName {
  std::string_view name;
  EFI_GUID guid;
};

#define ZERA_GUID_NAME(constant) \
  GuidName { #constant, constant }

constexpr GuidName kGuidNames[] = {
    // The volume formats: their PPIs are installed under these names.
    ZERA_GUID_NAME(EFI_FIRMWARE_FILE_SYSTEM2_GUID),
    ZERA_GUID_NAME(EFI_FIRMWARE_FILE_SYSTEM3_GUID),
    // PPIs of the early phase.
    ZERA_GUID_NAME(EFI_PEI_MEMORY_DISCOVERED_PPI_GUID),
    ZERA_GUID_NAME(EFI_PEI_RSC_HANDLER_PPI_GUID),
    ZERA_GUID_NAME(EFI_PEI_PROGRESS_CODE_PPI_GUID),
    // The DXE architectural protocols, for drivers that need their services at once.
    ZERA_GUID_NAME(EFI_CPU_ARCH_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_TIMER_ARCH_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_RUNTIME_ARCH_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_RESET_ARCH_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_VARIABLE_ARCH_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID),
    // Further PPIs that early modules wait for.
    ZERA_GUID_NAME(EFI_PEI_MM_ACCESS_PPI_GUID),
    ZERA_GUID_NAME(EFI_PEI_MP_SERVICES_PPI_GUID),
    ZERA_GUID_NAME(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID),
    // The token services, in PEI and in DXE.
    ZERA_GUID_NAME(PCD_TOKEN_PPI_GUID),
    ZERA_GUID_NAME(PCD_TOKEN_PROTOCOL_GUID),
    // Protocols that drivers need before they start.
    ZERA_GUID_NAME(EFI_ACPI_SDT_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_ACPI_TABLE_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_HII_DATABASE_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_SMBIOS_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_UNICODE_COLLATION2_PROTOCOL_GUID),
    ZERA_GUID_NAME(BROWSER_EXTRAS_PROTOCOL_GUID),
    // SMM protocols.
    ZERA_GUID_NAME(EFI_SMM_COMMUNICATION_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_SMM_CPU_IO2_PROTOCOL_GUID),
    ZERA_GUID_NAME(EFI_SMM_CPU_PROTOCOL_GUID),
    ZERA_GUID_NAME(SMM_PROCESSOR_SERVICE_PROTOCOL_GUID),
};

#undef ZERA_GUID_NAME

}  // namespace

std::optional<EFI_GUID> GuidByName(std::string_view name) {
  const auto found = std::ranges::find(kGuidNames, name, &GuidName::name);
  if (found == std::end(kGuidNames)) return std::nullopt;
  return found->guid;
}

}  // namespace image
