// The built-in shell as a file of the firmware volume: the name by which the boot manager makes
// a boot option for it. The Shell module is built under this name (shell/app/CMakeLists.txt).
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID kShellFileGuid = {
    0x08A23E19, 0x1F8D, 0x419D, {0x96, 0x25, 0x00, 0xC4, 0x99, 0x7A, 0xD8, 0x3D}};
