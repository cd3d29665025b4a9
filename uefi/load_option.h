// The attributes of a load option (the EFI_LOAD_OPTION record behind Boot####, Driver####,
// SysPrep#### and PlatformRecovery####), and what the boot manager tells the operating system
// through OsIndications, as the UEFI specification defines them.
#pragma once

#include "uefi/base_types.h"

inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
// A driver option: after all driver options ran, every controller is disconnected and connected
// again so that the new drivers can take theirs.
inline constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
// Not shown in boot menus.
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
inline constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
// Part of the normal boot, or an application only started on request.
inline constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

// OsIndications and OsIndicationsSupported: stop in the firmware's user interface once.
inline constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x0000000000000001;
