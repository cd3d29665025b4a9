// A small UEFI driver for tests of the driver-model commands. Its image brings a device of its
// own (a handle with a vendor device path and the test-device protocol), which the driver then
// manages: Start opens it and makes one child. It names itself and both controllers, runs
// diagnostics, takes configuration and can be unloaded.
//
//   standard diagnostics succeed, extended ones find a device error, manufacturing is unsupported;
//   ForceDefaults of type 0 needs no action, of type 1 a restart of the controller.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID kTestDeviceProtocolGuid = {
    0x8E1C6A20, 0x4B3D, 0x4F7E, {0x9A, 0x12, 0x5C, 0x3E, 0x70, 0x21, 0xD4, 0x01}};
inline constexpr EFI_GUID kTestChildProtocolGuid = {
    0x8E1C6A20, 0x4B3D, 0x4F7E, {0x9A, 0x12, 0x5C, 0x3E, 0x70, 0x21, 0xD4, 0x02}};

EFI_STATUS EFIAPI TestDriverEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table);
