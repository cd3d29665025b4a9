// The resume's checks, and the SMRAM steps around the SMM processor driver's restore.
#include "pei/sleep_waker/resume_steps.h"

namespace sleep_waker {
namespace {

// More regions than any SMRAM map has: a PPI that never refuses ends here.
constexpr UINTN kMostRegions = 64;

template <typename Step>
void EveryRegion(Step step) {
  for (UINTN region = 0; region < kMostRegions && step(region) == EFI_SUCCESS; ++region) {
  }
}

}  // namespace

Result<uint64_t> ResumeStackTop(const smm::SMM_RESUME_STATE& state) {
  const uint64_t base = state.ResumeStackBase;
  const uint64_t size = state.ResumeStackSize;
  if (base == 0 || size == 0 || size > ~uint64_t{0} - base) return Failure(EFI_NOT_STARTED);
  return base + size;
}

void OpenSmram(EFI_PEI_SERVICES** services, EFI_PEI_MM_ACCESS_PPI& access) {
  EveryRegion([&](UINTN region) { return access.Open(services, &access, region); });
}

Result<> CloseAndLockSmram(EFI_PEI_SERVICES** services, EFI_PEI_MM_ACCESS_PPI& access) {
  EveryRegion([&](UINTN region) { return access.Close(services, &access, region); });
  EveryRegion([&](UINTN region) { return access.Lock(services, &access, region); });
  if (access.OpenState || !access.LockState) return Failure(EFI_ACCESS_DENIED);
  return {};
}

}  // namespace sleep_waker
