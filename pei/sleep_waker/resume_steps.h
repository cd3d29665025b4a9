// The checks of the S3 resume that decide whether it may go on. Each failure stops the resume:
// calling through an address that was never restored, switching to a stack of no size, or waking
// the operating system with SMRAM open would hand it a machine in an unknown state.
#pragma once

#include "base/result.h"
#include "cpu/lib/smm_resume_state.h"
#include "pei/lib/s3_records.h"
#include "uefi/pi/mm_ppis.h"

namespace sleep_waker {

struct SavedRecords {
  uint64_t context;  // the S3ContextRecord
  uint64_t runner;   // the S3RunnerRecord
};

// Reads the two addresses and restores the two records in place, then every in-place box.
// EFI_NOT_FOUND when a box is missing or an address is 0.
template <typename LockBoxes>
Result<SavedRecords> RestoreSavedRecords(LockBoxes& boxes) {
  const auto address_of = [&boxes](const EFI_GUID& guid) -> Result<uint64_t> {
    uint64_t address = 0;
    uint64_t length = sizeof(address);
    if (!boxes.Restore(guid, &address, &length) || address == 0) return Failure(EFI_NOT_FOUND);
    return address;
  };
  const uint64_t context = TRY(address_of(pei::kS3ContextAddressBox));
  if (!boxes.Restore(pei::kS3ContextBox, nullptr, nullptr)) return Failure(EFI_NOT_FOUND);
  const uint64_t runner = TRY(address_of(pei::kS3RunnerAddressBox));
  if (!boxes.Restore(pei::kS3RunnerBox, nullptr, nullptr)) return Failure(EFI_NOT_FOUND);
  (void)boxes.RestoreAllInPlace();
  return SavedRecords{context, runner};
}

// The top of the resume stack of a 32-bit resume state; EFI_NOT_STARTED when the SMM processor
// driver could not have one.
Result<uint64_t> ResumeStackTop(const smm::SMM_RESUME_STATE& state);

// Opens SMRAM region 0, 1, ... until one refuses.
void OpenSmram(EFI_PEI_SERVICES** services, EFI_PEI_MM_ACCESS_PPI& access);
// Closes and then locks every region the same way; EFI_ACCESS_DENIED when SMRAM does not show
// closed and locked afterwards.
Result<> CloseAndLockSmram(EFI_PEI_SERVICES** services, EFI_PEI_MM_ACCESS_PPI& access);

}  // namespace sleep_waker
