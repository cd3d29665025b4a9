// What SMBASE relocation depends on besides the driver's state: the processor's identity (which
// save-state width it keeps, and whether its SMBASE must be aligned to 32 KB), the SMRAM tiles
// laid out by it, and the default save state at 0x30000 that a processor relocates from.
#pragma once

#include "base/result.h"
#include "uefi/base_types.h"

namespace shield {

// Family and model of CPUID leaf 1, the extended model added for families 6 and 15.
struct ProcessorModel {
  UINT32 family;
  UINT32 model;
};
ProcessorModel ReadProcessorModel();

// 64 for a processor that keeps the 64-bit save-state map (long mode, or family 6 models 0x0F,
// 0x17 and 0x1C), else 32.
UINT32 SaveStateWidth();

// SMRAM pages for the tiles.
class TilePages {
 public:
  virtual Result<UINT64> Allocate(UINT64 pages) = 0;
  virtual void Free(UINT64 base, UINT64 pages) = 0;

 protected:
  ~TilePages() = default;
};

// The tiles of `slots` processor slots, 8 KB apart, from the first slot's entry code (its SMBASE
// + 0x8000) to the end of the last one's save state. Families 4 and 5 need the start aligned to
// 32 KB: they take 8 pages more and give back what lies before and after the aligned tiles.
Result<UINT64> AllocateTiles(TilePages& pages, UINT32 slots);

// In SMM at the default SMBASE: gives the save state the processor's new SMBASE, at the place
// its map has it.
void WriteRelocatedSmbase(UINT32 smbase);
// Makes RSM return to `stub` instead of the interrupted code, and not into a HLT that the SMI
// interrupted; returns where the code was interrupted. Where the map's revision says the address
// lies, a zero means the processor keeps it where its save-state width says.
UINT32 RedirectReturn(UINT32 stub, UINT32 save_state_width);

}  // namespace shield
