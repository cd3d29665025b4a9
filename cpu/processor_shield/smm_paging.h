// The page table of SMM: the low 4 GB identity-mapped in 2 MB pages under PAE, with 4 KB pages
// where the processors' stacks lie so that the page below each SMI stack can stay not present.
// A page fault, a stack overflow into that guard page included, runs as a task of its own on
// the processor's fault stack and ends in the crash dump.
#pragma once

#include "base/result.h"
#include "cpu/processor_shield/processor_shield.h"
#include "cpu/processor_shield/services.h"

namespace shield {

// Builds the table and the fault task of every processor (in the second TSS of each GDT copy),
// and makes vector 14 of the IDT a task gate to it. Returns the root for CR3.
Result<UINT64> BuildSmmPageTable(ProcessorShield& shield, UINT64 gdts, size_t gdt_stride,
                                 UINT64 idt);

// The same map with the same guard pages, apart, for a resume path in 64-bit code: what lock-down
// later changes in the SMM table does not reach it, and nothing changes it. Returns its root.
Result<UINT64> BuildResumePageTable(const ProcessorShield& shield);

}  // namespace shield

namespace shield {

// The attribute service's three members over the SMM page table.
EFI_STATUS GetMemoryAttributes(UINT64 base, UINT64 length, UINT64* attributes);
// `flush` false leaves the processors' TLBs to FlushTlbs, for many changes in a row.
EFI_STATUS ChangeMemoryAttributes(UINT64 base, UINT64 length, UINT64 attributes, bool set,
                                  bool flush = true);
void FlushTlbs();
// Makes the table's own pages read-only; later changes lift CR0.WP while they write it.
Result<> LockPageTable();

}  // namespace shield
