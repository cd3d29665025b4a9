// The component-name protocols through which a driver names itself and the controllers it
// manages. The first takes ISO 639-2 language codes ("eng"), the second RFC 4646 ones ("en").
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_COMPONENT_NAME_PROTOCOL_GUID = {
    0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_COMPONENT_NAME2_PROTOCOL_GUID = {
    0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};

struct EFI_COMPONENT_NAME_PROTOCOL;

using EFI_COMPONENT_NAME_GET_DRIVER_NAME = EFI_STATUS(EFIAPI*)(EFI_COMPONENT_NAME_PROTOCOL* This,
                                                               CHAR8* Language,
                                                               CHAR16** DriverName);
using EFI_COMPONENT_NAME_GET_CONTROLLER_NAME =
    EFI_STATUS(EFIAPI*)(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_HANDLE ChildHandle, CHAR8* Language, CHAR16** ControllerName);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  // The languages the driver answers in, concatenated: "engfra" here, "en;fr" for the second.
  CHAR8* SupportedLanguages;
};

// The second protocol has the same layout; only its language codes differ.
using EFI_COMPONENT_NAME2_PROTOCOL = EFI_COMPONENT_NAME_PROTOCOL;
