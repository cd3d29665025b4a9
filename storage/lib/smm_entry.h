// What each SMM driver's entry does first: find the SMM core's services and make its pool the
// allocator of the owning types.
#pragma once

#include "base/services.h"
#include "storage/lib/smm_services.h"

namespace nv {

inline Result<SmmServices*> EnterSmm() {
  auto* smm = FindProtocol<SmmServices>(kSmmServicesGuid);
  if (smm == nullptr) return Failure(EFI_NOT_FOUND);
  InstallAllocator(smm->Pool());
  return smm;
}

}  // namespace nv
