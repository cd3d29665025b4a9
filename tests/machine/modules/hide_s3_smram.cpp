// With the fw_cfg item "opt/zera-test/hide-s3-smram", renames the HOB that describes the first
// page of TSEG, so that the SMM processor driver finds no place for its S3 resume state.
#include <cstring>

#include "base/hob_list.h"
#include "cpu/lib/smm_resume_state.h"
#include "pei/lib/fw_cfg.h"
#include "pei/lib/pei_phase.h"
#include "tests/machine/modules/early_test_support.h"

namespace {

constexpr EFI_GUID kHidden = {
    0x4D1C7E2A, 0x93B5, 0x4F06, {0xA8, 0x1E, 0x6B, 0x2D, 0x5C, 0x90, 0x3F, 0x47}};

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  if (!pei::FwCfgLookupItem(pei::FwCfgDetect(), "opt/zera-test/hide-s3-smram").has_value()) {
    return EFI_SUCCESS;
  }
  pei::PeiServicesPhase phase(services);
  const MutableByteView list = phase.HobList();
  const auto found = FindGuidHob(list, smm::S3_SMRAM_HOB_GUID);
  if (!found.has_value() || !found->has_value()) return EFI_NOT_FOUND;
  std::memcpy(WritableData(list, **found).data() - sizeof(EFI_GUID), &kHidden, sizeof(kHidden));
  Say("Zera test: the S3 SMRAM HOB is hidden\n");
  return EFI_SUCCESS;
}
