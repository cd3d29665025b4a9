// The load file protocol of the UEFI specification: a device that delivers a boot file (or, for
// a disk image, a RAM disk) itself, as a network boot does.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = {
    0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOAD_FILE_PROTOCOL;
// With a buffer too small (or none) the answer is EFI_BUFFER_TOO_SMALL and the size needed; a
// device that delivers a disk image answers EFI_WARN_FILE_SYSTEM instead.
using EFI_LOAD_FILE = EFI_STATUS(EFIAPI*)(EFI_LOAD_FILE_PROTOCOL* This,
                                          EFI_DEVICE_PATH_PROTOCOL* FilePath, BOOLEAN BootPolicy,
                                          UINTN* BufferSize, void* Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};
