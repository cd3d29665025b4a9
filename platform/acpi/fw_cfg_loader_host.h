// The table loader's host in the firmware: files from QEMU's fw_cfg device, blobs in ACPI NVS
// pages below 4 GB. Blobs stay for as long as the machine runs, since QEMU's AML may point into
// them; the root pointer's F-segment blob gets the same memory, as UEFI readers find the root
// pointer through the configuration table.
#pragma once

#include "pei/lib/fw_cfg.h"
#include "platform/acpi/table_loader.h"
#include "uefi/system_table.h"

namespace acpi {

class FwCfgLoaderHost final : public LoaderHost {
 public:
  FwCfgLoaderHost(const pei::FwCfgState& state, EFI_BOOT_SERVICES* boot_services)
      : state_(state), boot_services_(boot_services) {}

  Result<Buffer> ReadFile(std::string_view name) override;
  Result<uint64_t> AllocateBlob(size_t size, uint32_t alignment, bool fseg) override;
  uint8_t* Pointer(uint64_t address) override;
  Result<> WriteFile(std::string_view name, uint32_t offset, ByteView bytes) override;

 private:
  pei::FwCfgState state_;
  EFI_BOOT_SERVICES* boot_services_;
};

}  // namespace acpi
