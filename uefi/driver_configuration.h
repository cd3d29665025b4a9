// The driver-configuration protocols through which a driver sets, checks and resets the options
// of the controllers it manages. The first takes ISO 639-2 language codes, the second RFC 4646.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};

enum EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED : UINT32 {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
};

inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS = 0x00000000;

struct EFI_DRIVER_CONFIGURATION_PROTOCOL;

struct EFI_DRIVER_CONFIGURATION_PROTOCOL {
  EFI_STATUS(EFIAPI* SetOptions)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This,
                                 EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                 CHAR8* Language,
                                 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  EFI_STATUS(EFIAPI* OptionsValid)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This,
                                   EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI* ForceDefaults)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This,
                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                    UINT32 DefaultType,
                                    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  CHAR8* SupportedLanguages;
};

// The second protocol has the same layout; only its language codes differ.
using EFI_DRIVER_CONFIGURATION2_PROTOCOL = EFI_DRIVER_CONFIGURATION_PROTOCOL;

#if defined(__x86_64__)
static_assert(sizeof(EFI_DRIVER_CONFIGURATION_PROTOCOL) == 32);
#else
static_assert(sizeof(EFI_DRIVER_CONFIGURATION_PROTOCOL) == 16);
#endif
