// What SMM's page table becomes once the platform is ready to lock: the memory map of that
// moment is kept, and at the end of the next SMI the BSP makes boot, loader, conventional,
// unusable and reclaimable memory not present and, where the processor can, everything outside
// SMRAM not executable. The SMM images' code becomes read-only and their data not executable, as
// the core's memory-attributes table lists them; so do the tiles' entry code and the rest of the
// tiles; and the page table itself becomes read-only. From then on a handler that writes code
// or the page table, runs data or reaches boot memory ends in the crash dump.
#pragma once

#include <span>

#include "base/result.h"
#include "cpu/processor_shield/fault_cause.h"
#include "cpu/processor_shield/processor_shield.h"

namespace shield {

// Notes SMRAM's ranges and listens for the SMM ready-to-lock protocol.
Result<> PrepareLockDown(ProcessorShield& shield);
// On the BSP, after the SMM core returned, once.
void LockDownIfDue(ProcessorShield& shield);

// What the lock-down made not present, or will once it is due, and SMRAM's ranges.
std::span<const CapturedRange> CapturedRanges();
std::span<const SmramRange> SmramRanges();

}  // namespace shield
