// What the S3 restore routine does besides moving the SMBASEs again, when DXE left processor data
// for it: every processor gets its MTRRs and register tables back, and the application
// processors, started from the record's start-up vector, end halted outside SMRAM.
#pragma once

#include "base/result.h"
#include "cpu/processor_shield/processor_shield.h"
#include "pcd/lib/token_interfaces.h"

namespace shield {

// At start-up with S3 on: the NVS page of the halt code, and a listener that copies the
// processor data into SMRAM when the platform is ready to lock.
Result<> PrepareS3Restore(ProcessorShield& shield, const PCD_TOKEN_PROTOCOL& tokens);

// On the BSP in the restore routine, before the SMBASE relocation: restores this processor's
// MTRRs and pre-relocation registers, starts the application processors, which do the same and
// then wait, and answers how many processors join in (0 without processor data).
UINT32 StartRestoreOnAllProcessors(ProcessorShield& shield);

// After the relocation: lets the `processors` of the start go on to their register tables and
// into the halt code, applies the BSP's own, and waits until every one has halted.
void FinishRestoreOnAllProcessors(UINT32 processors);

}  // namespace shield
