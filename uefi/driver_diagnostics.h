// The driver-diagnostics protocols through which a driver tests the controllers it manages. The
// first takes ISO 639-2 language codes ("eng"), the second RFC 4646 ones ("en").
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};

enum EFI_DRIVER_DIAGNOSTIC_TYPE : UINT32 {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
};

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

using EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS =
    EFI_STATUS(EFIAPI*)(EFI_DRIVER_DIAGNOSTICS_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                        EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                        CHAR8* Language, EFI_GUID** ErrorType, UINTN* BufferSize, CHAR16** Buffer);

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS RunDiagnostics;
  CHAR8* SupportedLanguages;
};

// The second protocol has the same layout; only its language codes differ.
using EFI_DRIVER_DIAGNOSTICS2_PROTOCOL = EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

#if defined(__x86_64__)
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 16);
#else
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 8);
#endif
