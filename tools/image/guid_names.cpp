// The GUID names that dependency expressions may use: each row names a constant of an interface
// header, so the GUID is written once, where the interface is declared. Add a row when a module's
// expression needs a new name.
#include <algorithm>

#include "tools/image/depex_compiler.h"
#include "uefi/pi/cpu_arch.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/pei_ppis.h"
#include "uefi/pi/runtime_arch.h"
#include "uefi/pi/status_code.h"
#include "uefi/pi/timer_arch.h"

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
};

#undef ZERA_GUID_NAME

}  // namespace

std::optional<EFI_GUID> GuidByName(std::string_view name) {
  const auto found = std::ranges::find(kGuidNames, name, &GuidName::name);
  if (found == std::end(kGuidNames)) return std::nullopt;
  return found->guid;
}

}  // namespace image
