// The SMBIOS module: QEMU's structures from fw_cfg, with the firmware's BIOS information added
// when QEMU gives none, published and offered through the SMBIOS protocol. Without structures
// from QEMU the table holds the BIOS information alone.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "pei/lib/fw_cfg.h"
#include "platform/smbios/smbios_service.h"

namespace {

constexpr smbios::FirmwareIdentity kFirmware = {"Zera", "1.0", "12/29/2026"};

Result<smbios::Tables> TablesFromHypervisor() {
  const pei::FwCfgState state = pei::FwCfgDetect();
  Buffer anchor;
  Buffer structures;
  if (state.available) {
    anchor = pei::FwCfgReadFile(state, "etc/smbios/smbios-anchor").value_or(Buffer());
    structures = pei::FwCfgReadFile(state, "etc/smbios/smbios-tables").value_or(Buffer());
  }
  auto tables = smbios::BuildTables(anchor, structures, kFirmware);
  if (tables) return tables;
  serial_log::Print("SMBIOS: the hypervisor's structures are damaged: %r\n", tables.error());
  return smbios::BuildTables({}, {}, kFirmware);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    const smbios::Tables tables = TRY(TablesFromHypervisor());
    auto store = TRY(smbios::Store::FromTables(tables));
    auto service = TRY(Owned<smbios::SmbiosService>::Make(system_table->BootServices,
                                                          static_cast<smbios::Store&&>(store)));
    EFI_HANDLE handle = image_handle;
    TRY(service->Install(&handle));
    service.Release();  // the tables stay for as long as the firmware runs
    return {};
  }());
}
