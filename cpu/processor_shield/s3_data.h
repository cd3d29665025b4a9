// ProcessorShield's own copy of the processor data for S3, taken when the platform is ready to
// lock: from then on nothing outside SMRAM may decide what the restore writes into the
// processors, so the record and everything it points at are copied into SMRAM and the copy's
// addresses name the copies.
#pragma once

#include <cstddef>

#include "base/result.h"
#include "cpu/lib/processor_s3_record.h"

namespace shield {

// SMRAM for the copy: zeroed bytes, or 0 when there are none left.
class SmramAllocator {
 public:
  virtual UINT64 Allocate(size_t bytes) = 0;

 protected:
  ~SmramAllocator() = default;
};

struct ProcessorS3Copy {
  cpu::ProcessorS3Record record;  // every address in it names a copy in SMRAM, or is 0
  // One UINT32 per thread slot of the topology each, or 0 without a topology.
  UINT64 core_semaphores;
  UINT64 package_semaphores;
};

// The most processors and register-table entries a record may describe.
inline constexpr UINT32 kMostS3Processors = 1024;
inline constexpr UINT32 kMostRegisterEntries = 4096;

// Copies the record at `address` with its MTRR table, both register-table arrays and their
// entries, the GDT, IDT and machine-check handler (into one buffer, with the GDTR and IDTR images
// re-pointed to the copies), the topology and its arrays, and allocates the semaphores.
// EFI_INVALID_PARAMETER for a record that names memory above 4 GB, a start-up vector that is not
// a page below 1 MB, more than kMostS3Processors processors or a table of more than
// kMostRegisterEntries entries; EFI_OUT_OF_RESOURCES when SMRAM runs out.
Result<ProcessorS3Copy> CopyProcessorS3Record(UINT64 address, SmramAllocator& smram);

// The index of the register table of the processor whose initial APIC id is `apic_id` among the
// `count` headers at `tables`, or kNoTable.
inline constexpr UINT32 kNoTable = 0xFFFFFFFF;
UINT32 RegisterTableOf(UINT64 tables, UINT32 count, UINT32 apic_id);

}  // namespace shield
