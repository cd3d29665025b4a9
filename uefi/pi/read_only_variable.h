// The PI read-only variable PPI: how PEI modules read UEFI variables before the variable
// services of DXE exist.
#pragma once

#include "uefi/base_types.h"

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_STATUS(EFIAPI* GetVariable)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                  const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                  UINT32* Attributes, UINTN* DataSize, void* Data);
  EFI_STATUS(EFIAPI* NextVariableName)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                       UINTN* VariableNameSize, CHAR16* VariableName,
                                       EFI_GUID* VariableGuid);
};

inline constexpr EFI_GUID EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 2 * sizeof(void*));
