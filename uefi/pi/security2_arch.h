// The security architectural protocol 2 of the PI specification: the check that the DXE core
// asks of every image it is to load, with the image's path and file.
#pragma once

#include "uefi/base_types.h"
#include "uefi/device_path.h"

inline constexpr EFI_GUID EFI_SECURITY2_ARCH_PROTOCOL_GUID = {
    0x94AB2F58, 0x1438, 0x4EF1, {0x91, 0x52, 0x18, 0x94, 0x1A, 0x3A, 0x0E, 0x68}};

struct EFI_SECURITY2_ARCH_PROTOCOL {
  // EFI_SUCCESS: the image may be loaded. EFI_SECURITY_VIOLATION: not now, it may be trusted
  // later. EFI_ACCESS_DENIED: never.
  EFI_STATUS(EFIAPI* FileAuthentication)(const EFI_SECURITY2_ARCH_PROTOCOL* This,
                                         const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                         void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
};
