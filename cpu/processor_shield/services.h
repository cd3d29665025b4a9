// ProcessorShield's services in SMM: the save state of every processor (EFI_SMM_CPU_PROTOCOL).
#pragma once

#include "base/result.h"
#include "cpu/processor_shield/processor_shield.h"

namespace shield {

Result<> InstallServices(ProcessorShield& shield);

// The save-state registers of the PI table, for one layout.
struct SaveStateField {
  UINT32 reg;
  UINT16 offset32;  // 0: not in the 32-bit layout
  UINT16 low64;     // 0: not in the 64-bit layout
  UINT16 high64;    // 0: four bytes only
  bool writable;
};

// INVALID_PARAMETER, NOT_FOUND or UNSUPPORTED as the PI rules say; `state` is the 1 KB area.
EFI_STATUS ReadSaveStateRegister(uint8_t* state, UINT32 reg, UINTN width, void* buffer);
EFI_STATUS WriteSaveStateRegister(uint8_t* state, UINT32 reg, UINTN width, const void* buffer);

}  // namespace shield
