// ProcessorShield's services in SMM: the save state of every processor (EFI_SMM_CPU_PROTOCOL)
// and the page attributes of SMM's page table (SMM_MEMORY_ATTRIBUTE_PROTOCOL).
#pragma once

#include "base/result.h"
#include "cpu/processor_shield/page_table.h"
#include "cpu/processor_shield/processor_shield.h"

namespace shield {

struct SMM_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_STATUS(EFIAPI* GetMemoryAttributes)(SMM_MEMORY_ATTRIBUTE_PROTOCOL* This, UINT64 Base,
                                          UINT64 Length, UINT64* Attributes);
  EFI_STATUS(EFIAPI* SetMemoryAttributes)(SMM_MEMORY_ATTRIBUTE_PROTOCOL* This, UINT64 Base,
                                          UINT64 Length, UINT64 Attributes);
  EFI_STATUS(EFIAPI* ClearMemoryAttributes)(SMM_MEMORY_ATTRIBUTE_PROTOCOL* This, UINT64 Base,
                                            UINT64 Length, UINT64 Attributes);
};
inline constexpr EFI_GUID SMM_MEMORY_ATTRIBUTE_PROTOCOL_GUID = {
    0x69B792EA, 0x39CE, 0x402D, {0xA2, 0xA6, 0xF7, 0x21, 0xDE, 0x35, 0x1D, 0xFE}};

Result<> InstallServices(ProcessorShield& shield);

// The save-state registers of the PI table, for one layout.
struct SaveStateField {
  UINT32 reg;
  UINT16 offset32;  // 0: not in the 32-bit layout
  UINT16 low64;     // 0: not in the 64-bit layout
  UINT16 high64;    // 0: four bytes only
  bool writable;
};

// Whether a processor's 1 KB state area is in the 64-bit layout (its revision word says so).
bool IsSaveState64(const uint8_t* state);
// INVALID_PARAMETER, NOT_FOUND or UNSUPPORTED as the PI rules say; `state` is the 1 KB area.
EFI_STATUS ReadSaveStateRegister(uint8_t* state, UINT32 reg, UINTN width, void* buffer);
EFI_STATUS WriteSaveStateRegister(uint8_t* state, UINT32 reg, UINTN width, const void* buffer);

}  // namespace shield
