// The interface through which the boot manager tells the platform whether a boot logo is still
// on the screen (for the operating system's boot graphics table). The platform provides it when
// it shows logos; this firmware does not.
#pragma once

#include "uefi/graphics_output.h"

inline constexpr EFI_GUID BOOT_LOGO_REPORT_PROTOCOL_GUID = {
    0x052EB9CE, 0xB598, 0x4CB1, {0x86, 0xE9, 0x5A, 0x5C, 0xC6, 0xC8, 0xBA, 0x4D}};

struct BOOT_LOGO_REPORT_PROTOCOL;
// A null image says that no logo is shown any more.
using BOOT_LOGO_REPORT_SET_LOGO = EFI_STATUS(EFIAPI*)(BOOT_LOGO_REPORT_PROTOCOL* This,
                                                      EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                                                      UINTN DestinationX, UINTN DestinationY,
                                                      UINTN Width, UINTN Height);

struct BOOT_LOGO_REPORT_PROTOCOL {
  BOOT_LOGO_REPORT_SET_LOGO SetBootLogo;
};
