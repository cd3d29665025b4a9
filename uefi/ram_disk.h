// The RAM disk protocol of the UEFI specification: memory registered as a disk, with the device
// path of the new disk, and withdrawn again.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_RAM_DISK_PROTOCOL_GUID = {
    0xAB38A0DF, 0x6873, 0x44A9, {0x87, 0xE6, 0xD4, 0xEB, 0x56, 0x14, 0x84, 0x49}};

// Disk types of the RAM disk device-path node.
inline constexpr EFI_GUID EFI_VIRTUAL_DISK_GUID = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
inline constexpr EFI_GUID EFI_VIRTUAL_CD_GUID = {
    0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};

struct EFI_RAM_DISK_PROTOCOL {
  EFI_STATUS(EFIAPI* Register)(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID* RamDiskType,
                               EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath,
                               EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_STATUS(EFIAPI* Unregister)(EFI_DEVICE_PATH_PROTOCOL* DevicePath);
};
static_assert(sizeof(EFI_RAM_DISK_PROTOCOL) == 2 * sizeof(void*));
