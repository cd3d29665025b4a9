// The optional platform hook through which a platform rewrites the list of boot options that
// the enumeration of bootable devices made, before they are stored. Produced outside this
// firmware; the boot-option library only calls it.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID PLATFORM_BOOT_HOOK_PROTOCOL_GUID = {
    0xAA17ADD4, 0x756C, 0x460D, {0x94, 0xB8, 0x43, 0x88, 0xD7, 0xFB, 0x3E, 0x59}};

// One option as the hook sees it. In what the hook returns, the array and every string, path
// and data buffer in it are pool memory that the caller frees.
struct PLATFORM_BOOT_OPTION {
  UINTN OptionNumber;  // 0x10000 when not assigned
  UINT32 OptionType;   // 2: a boot option
  UINT32 Attributes;
  CHAR16* Description;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  UINT8* OptionalData;
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;
  EFI_STATUS Status;
  CHAR16* ExitData;
  UINTN ExitDataSize;
};

struct PLATFORM_BOOT_HOOK_PROTOCOL {
  // On success the new list replaces the one given.
  EFI_STATUS(EFIAPI* RefineBootOptions)(const PLATFORM_BOOT_OPTION* Options, UINTN Count,
                                        PLATFORM_BOOT_OPTION** NewOptions, UINTN* NewCount);
};
