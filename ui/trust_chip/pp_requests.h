// TPM 2.0 operations that change the TPM's state are queued, not run: as a physical-presence
// request in the memory area QEMU offers for it, which the operating system's ACPI code and the
// next boot read too. The area's address and the TPM's version come from the fw_cfg file
// "etc/tpm/config"; the area is checked once, initialised on the first request of a boot and
// then reused.
#pragma once

#include <optional>

#include "base/result.h"
#include "pei/lib/fw_cfg.h"
#include "uefi/base_types.h"

namespace trust_chip_panel {

enum PpResult : UINT32 { kPpSuccess = 0, kPpNotImplemented = 1, kPpGeneralFailure = 2 };

// Where the area is found and what lies under its address.
class PpPlatform {
 public:
  // The 6 bytes of "etc/tpm/config"; EFI_NOT_FOUND without the file, EFI_BAD_BUFFER_SIZE when it
  // has another size, EFI_UNSUPPORTED without fw_cfg.
  virtual Result<> ReadTpmConfig(UINT8 (&config)[6]) = 0;
  // The GCD memory type of the address; EFI_NOT_FOUND when no descriptor covers it.
  virtual Result<UINT32> MemoryTypeAt(UINT64 address) = 0;

 protected:
  ~PpPlatform() = default;
};

// The request queue in the area, written through the hardware seam.
class PpRequests {
 public:
  explicit PpRequests(PpPlatform& platform) : platform_(platform) {}

  UINT32 Submit(UINT32 operation, UINT32 parameter);
  std::optional<UINT64> Area() const { return area_; }

 private:
  bool FindArea();

  PpPlatform& platform_;
  std::optional<UINT64> area_;
};

// fw_cfg as this module reaches it: by DMA whenever the device offers it, under memory encryption
// through the platform's DMA mapping service. EFI_NOT_FOUND when encryption needs that service
// and there is none: the module does not start without it.
Result<pei::FwCfgState> DetectFwCfg();

// Over fw_cfg and the DXE services.
class FirmwarePpPlatform final : public PpPlatform {
 public:
  explicit FirmwarePpPlatform(const pei::FwCfgState& fw_cfg) : fw_cfg_(fw_cfg) {}
  Result<> ReadTpmConfig(UINT8 (&config)[6]) override;
  Result<UINT32> MemoryTypeAt(UINT64 address) override;

 private:
  pei::FwCfgState fw_cfg_;
};

}  // namespace trust_chip_panel
