// The protocol through which a bus names the drivers that its own option ROMs bring for a
// controller, in the order they should be tried.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID = {
    0x3BC1B285, 0x8A15, 0x4A82, {0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65}};

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  // Gives the driver after *DriverImageHandle (the first for null); EFI_NOT_FOUND past the last.
  EFI_STATUS(EFIAPI* GetDriver)(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This,
                                EFI_HANDLE* DriverImageHandle);
};
static_assert(sizeof(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL) == sizeof(void*));
