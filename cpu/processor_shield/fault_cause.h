// Why a page fault stopped SMM: the faulting processor's stack ran into its own guard page, code
// touched SMRAM in a way its page table forbids, code ran outside SMRAM, or data was reached in
// a range that the lock-down made not present. The handler names the cause before it stops.
#pragma once

#include <optional>
#include <span>

#include "cpu/processor_shield/smm_layout.h"

namespace shield {

// The ranges that the lock-down makes not present, in the order the handler searches them.
enum class CapturedKind : uint8_t {
  kNotPresentClass,  // loader, boot-services, conventional, unusable and reclaimable memory
  kUntested,         // reserved memory that is present and initialised but not tested
  kReadOnlyRuntime,  // runtime memory that the UEFI memory-attributes table marks read-only
};

struct CapturedRange {
  UINT64 start;
  UINT64 size;
  CapturedKind kind;
};

struct SmramRange {
  UINT64 start;
  UINT64 size;
};

enum class FaultCause : uint8_t {
  kStackOverflow,     // into the faulting processor's own guard page
  kInSmram,           // anywhere else in SMRAM, other processors' guard pages included
  kCodeOutsideSmram,  // an instruction fetch outside SMRAM
  kNotPresentClass,
  kUntested,
  kReadOnlyRuntime,
  kOutsideSmram,  // none of the captured ranges holds the address
};

struct FaultSite {
  UINT64 address;  // CR2
  UINT32 error_code;
  UINT64 own_guard;    // the first byte of the faulting processor's guard page
  UINT64 instruction;  // EIP
};

// The own guard page comes first: it lies in SMRAM whether or not the range registers cover it.
FaultCause CauseOfFault(const FaultSite& site, const SmrrRange& smrr,
                        std::span<const SmramRange> smram, std::span<const CapturedRange> captured);

// The address whose image the handler names after the dump, none after a stack overflow.
std::optional<UINT64> ImageToReport(const FaultSite& site, FaultCause cause);

// The line the handler prints for the cause.
const char* FaultCauseLine(FaultCause cause);

}  // namespace shield
