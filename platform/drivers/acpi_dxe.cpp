// The ACPI module: the ACPI table and SDT protocols, with QEMU's tables installed through them
// from its table loader. A machine without fw_cfg or without a loader script still gets the
// protocols, for the firmware's own tables.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "platform/acpi/acpi_service.h"
#include "platform/acpi/fw_cfg_loader_host.h"

namespace {

Result<size_t> InstallHypervisorTables(acpi::AcpiService& service, EFI_BOOT_SERVICES* bs) {
  const pei::FwCfgState state = pei::FwCfgDetect();
  if (!state.available) return Failure(EFI_NOT_FOUND);
  acpi::FwCfgLoaderHost host(state, bs);
  const Buffer script = TRY(host.ReadFile(acpi::kTableLoaderFile));
  return acpi::InstallQemuTables(script, host, service);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    EFI_BOOT_SERVICES* bs = system_table->BootServices;
    auto service = TRY(Owned<acpi::AcpiService>::Make(bs));
    if (const auto installed = InstallHypervisorTables(*service, bs); !installed) {
      serial_log::Print("ACPI: no tables from the hypervisor: %r\n", installed.error());
    }
    EFI_HANDLE handle = image_handle;
    TRY(service->InstallProtocols(&handle));
    service.Release();  // the tables stay for as long as the firmware runs
    return {};
  }());
}
