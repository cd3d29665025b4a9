#include "cpu/processor_shield/fault_cause.h"

#include "base/pages.h"
#include "cpu/lib/crash_dump.h"

namespace shield {
namespace {

bool Holds(UINT64 start, UINT64 size, UINT64 address) {
  return address >= start && address - start < size;
}

FaultCause CauseOf(CapturedKind kind) {
  switch (kind) {
    case CapturedKind::kNotPresentClass:
      return FaultCause::kNotPresentClass;
    case CapturedKind::kUntested:
      return FaultCause::kUntested;
    case CapturedKind::kReadOnlyRuntime:
      return FaultCause::kReadOnlyRuntime;
  }
  return FaultCause::kOutsideSmram;
}

}  // namespace

FaultCause CauseOfFault(const FaultSite& site, const SmrrRange& smrr,
                        std::span<const SmramRange> smram,
                        std::span<const CapturedRange> captured) {
  if (Holds(site.own_guard, EFI_PAGE_SIZE, site.address)) return FaultCause::kStackOverflow;
  if (Holds(smrr.base, smrr.size, site.address)) return FaultCause::kInSmram;
  for (const SmramRange& range : smram) {
    if (Holds(range.start, range.size, site.address)) return FaultCause::kInSmram;
  }
  if ((site.error_code & cpu::kInstructionFetchFault) != 0) return FaultCause::kCodeOutsideSmram;
  // Each kind in turn, as the lock-down took them.
  for (const CapturedKind kind :
       {CapturedKind::kNotPresentClass, CapturedKind::kUntested, CapturedKind::kReadOnlyRuntime}) {
    for (const CapturedRange& range : captured) {
      if (range.kind == kind && Holds(range.start, range.size, site.address)) return CauseOf(kind);
    }
  }
  return FaultCause::kOutsideSmram;
}

std::optional<UINT64> ImageToReport(const FaultSite& site, FaultCause cause) {
  if (cause == FaultCause::kStackOverflow) return std::nullopt;
  return cpu::ImageReportAddress(cpu::kPageFaultVector, site.error_code, site.instruction,
                                 site.address);
}

const char* FaultCauseLine(FaultCause cause) {
  switch (cause) {
    case FaultCause::kStackOverflow:
      return "SMM stack overflow!\n";
    case FaultCause::kInSmram:
      return "SMM page fault inside SMRAM!\n";
    case FaultCause::kCodeOutsideSmram:
      return "SMM code ran outside SMRAM!\n";
    case FaultCause::kNotPresentClass:
      return "SMM reached loader, boot-services, free, unusable or reclaimable memory!\n";
    case FaultCause::kUntested:
      return "SMM reached untested memory!\n";
    case FaultCause::kReadOnlyRuntime:
      return "SMM reached read-only runtime memory!\n";
    case FaultCause::kOutsideSmram:
      break;
  }
  return "SMM page fault outside SMRAM!\n";
}

}  // namespace shield
