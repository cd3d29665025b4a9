// The variable service's front end that makes a variable read-only for the rest of the boot.
// Callers rely only on this one call: it takes the variable's name and vendor GUID, and its
// result may be ignored.
#pragma once

#include "uefi/base_types.h"

struct VARIABLE_FREEZE_SERVICE_PROTOCOL {
  EFI_STATUS(EFIAPI* FreezeVariable)(VARIABLE_FREEZE_SERVICE_PROTOCOL* This,
                                     const CHAR16* VariableName, const EFI_GUID* VendorGuid);
};

inline constexpr EFI_GUID VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID = {
    0xCD3D0A05, 0x9E24, 0x437C, {0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38}};
