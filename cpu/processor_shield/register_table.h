// Applying a register table of the S3 processor data on the processor that runs it: MSRs,
// control registers and memory-mapped registers are rewritten bit field by bit field, caching is
// switched on or off, and the threads of a core or a package meet at a barrier.
#pragma once

#include "cpu/processor_shield/s3_data.h"

namespace shield {

// Applies table `index` of the `data.record.ProcessorCount` headers at `tables` (a copy in
// SMRAM); kNoTable applies nothing.
void ApplyRegisterTable(const ProcessorS3Copy& data, UINT64 tables, UINT32 index);

}  // namespace shield
