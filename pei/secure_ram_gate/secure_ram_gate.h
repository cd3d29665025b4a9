// SecureRamGate: TSEG, the SMRAM at the top of low memory, carved out of the RAM of a machine
// with the PCI Express host bridge, and the PPI through which PEI code opens, closes and locks
// it. The host bridge's TSEG-enable bit serves as "closed": while it is set, only code in SMM
// reaches TSEG.
#pragma once

#include "base/result.h"
#include "cpu/lib/smm_resume_state.h"
#include "pei/lib/hob_sink.h"
#include "pei/lib/tseg.h"
#include "uefi/pi/mm_ppis.h"

namespace secure_ram_gate {

// The first 4 KB of TSEG, where the SMM processor driver keeps its state for S3 resume.
using smm::S3_SMRAM_HOB_GUID;

inline constexpr size_t kDescriptorCount = pei::kTsegDescriptorCount;
inline constexpr size_t kMapSize = kDescriptorCount * sizeof(EFI_SMRAM_DESCRIPTOR);

// The PPI with what its services need to remember; the PPI is its first member, so a service
// finds the gate from the PPI it is called through.
struct SmramGate {
  EFI_PEI_MM_ACCESS_PPI ppi;
  uint16_t tseg_megabytes;
  bool default_smbase_ram;
};

// A gate whose services are filled in and whose hardware is not yet programmed.
SmramGate MakeGate(uint16_t tseg_megabytes, bool default_smbase_ram);

// Programs the host bridge: the low-memory tops, TSEG's base and size, TSEG enabled (closed)
// and unlocked; then the PPI's states and `S3SmramHob`. Fails with EFI_UNSUPPORTED for a
// machine without this SMRAM.
Result<> StartGate(SmramGate& gate, pei::HobSink& hobs);

// The two regions of TSEG as the hardware shows them now.
void FillSmramDescriptors(const SmramGate& gate, EFI_SMRAM_DESCRIPTOR (&map)[kDescriptorCount]);

}  // namespace secure_ram_gate
