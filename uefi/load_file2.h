// The load file 2 protocol of the UEFI specification: a device that delivers a file that is not
// a boot option itself, such as a driver image in a PCI option ROM. Unlike load file, it is
// never asked with the boot policy set.
#pragma once

#include "uefi/load_file.h"

inline constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}};

// The same table as load file; BootPolicy must be FALSE.
using EFI_LOAD_FILE2_PROTOCOL = EFI_LOAD_FILE_PROTOCOL;
