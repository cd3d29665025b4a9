// The lock boxes of the configuration with SMM, as the S3 resume reads them: through SealedVault's
// communication interface once SMM answers messages again, and straight from its list in SMRAM
// before that. The list is found from the SMM processor driver's resume state: its services
// table's configuration table names the vault's context, which names the list.
#pragma once

#include "base/result.h"
#include "uefi/pi/mm_ppis.h"

namespace sleep_waker {

// Opens every SMRAM region, so that SMRAM can be read from outside SMM.
class SmramOpener {
 public:
  virtual void OpenAll() = 0;

 protected:
  ~SmramOpener() = default;
};

// The vault's list in open SMRAM.
class SmramLockBoxes {
 public:
  // From the resume state at `resume_state`. EFI_NOT_FOUND when the services table has no vault
  // or the vault's records lack their signatures.
  static Result<SmramLockBoxes> Find(uint64_t resume_state);

  // As a restore through the vault, but without its rule on S3-only boxes: this is the firmware's
  // own resume. A null `buffer` with a null `length` restores in place.
  Result<> Restore(const EFI_GUID& guid, void* buffer, uint64_t* length);
  void RestoreAllInPlace();

 private:
  explicit SmramLockBoxes(uint32_t head) : head_(head) {}
  template <typename Visit>
  void ForEach(Visit&& visit);

  uint32_t head_;
};

// A restore request through the MM communication PPI; EFI_NOT_STARTED while SMM does not answer.
Result<> RestoreByMm(const EFI_PEI_MM_COMMUNICATION_PPI& communication, const EFI_GUID& guid,
                     void* buffer, uint64_t* length);
Result<> RestoreAllInPlaceByMm(const EFI_PEI_MM_COMMUNICATION_PPI& communication);
// A message of no data to the handlers of `guid`; the resume goes on whatever becomes of it.
// EFI_NOT_STARTED without the communication PPI.
EFI_STATUS SendMmSignal(const EFI_PEI_MM_COMMUNICATION_PPI* communication, const EFI_GUID& guid);

// The SMM build's lock boxes: the message path when there is one and SMM answers, otherwise SMRAM,
// opened first, through the resume state at `resume_state`.
class SmmLockBoxes {
 public:
  SmmLockBoxes(const EFI_PEI_MM_COMMUNICATION_PPI* communication, SmramOpener& opener,
               uint64_t resume_state)
      : communication_(communication), opener_(opener), resume_state_(resume_state) {}

  // `buffer` and `length` are both given or both null (restore in place).
  Result<> Restore(const EFI_GUID& guid, void* buffer, uint64_t* length);
  Result<> RestoreAllInPlace();

 private:
  Result<SmramLockBoxes> FromSmram();

  const EFI_PEI_MM_COMMUNICATION_PPI* communication_;
  SmramOpener& opener_;
  uint64_t resume_state_;
};

}  // namespace sleep_waker
