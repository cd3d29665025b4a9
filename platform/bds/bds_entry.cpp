// The boot-device-selection module: it offers the DXE core the entry that the core calls once
// dispatching is done, and boots from there.
#include "base/entry/module_entry.h"
#include "base/print/console.h"
#include "base/services.h"
#include ZERA_CONFIG_HEADER
#include "platform/bds/boot_device_selection.h"
#include "uefi/pi/bds_arch.h"

namespace {

// A configuration setting: only the IA32 configuration with SMM reads the memory-type variable
// early on the next boot; elsewhere a reset for grown bins would repeat for ever.
constexpr bool kResetAfterMemoryTypeGrowth = settings::kResetAfterMemoryTypeGrowth;

void EFIAPI Entry(EFI_BDS_ARCH_PROTOCOL*) {
  BootDeviceSelection selection(
      BootSettings{.memory_types = {.reset_after_growth = kResetAfterMemoryTypeGrowth}});
  selection.Run();
}

constinit EFI_BDS_ARCH_PROTOCOL g_bds = {Entry};

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  SetConsoleSystemTable(system_table);
  EFI_HANDLE handle = nullptr;
  return TheBootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_BDS_ARCH_PROTOCOL_GUID), EFI_NATIVE_INTERFACE, &g_bds);
}
