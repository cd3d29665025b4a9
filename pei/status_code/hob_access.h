// What the status-code modules need of the PEI phase: the HOB list as it stands, and new GUID
// HOBs. They keep all of their state there, so it moves with the heap into permanent memory and
// reaches DXE.
#pragma once

#include "base/bytes.h"
#include "uefi/pi/pei_services.h"

namespace status_code {

class HobAccess {
 public:
  // The list from its hand-off table to its end HOB, included; empty when there is none.
  virtual MutableByteView HobList() = 0;
  // The data area of a new GUID HOB of `size` bytes, zeroed.
  virtual Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) = 0;

 protected:
  ~HobAccess() = default;
};

// The HOB list through the PEI services.
class PeiHobs final : public HobAccess {
 public:
  explicit PeiHobs(const EFI_PEI_SERVICES** services) : services_(services) {}
  MutableByteView HobList() override;
  Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) override;

 private:
  const EFI_PEI_SERVICES** services_;
};

}  // namespace status_code
