// The boot-device-selection architectural protocol of the PI specification: the DXE core calls
// its Entry once every driver it could dispatch has run. Entry does not return while the machine
// boots.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_BDS_ARCH_PROTOCOL_GUID = {
    0x665E3FF6, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_BDS_ARCH_PROTOCOL;
using EFI_BDS_ENTRY = void(EFIAPI*)(EFI_BDS_ARCH_PROTOCOL* This);

struct EFI_BDS_ARCH_PROTOCOL {
  EFI_BDS_ENTRY Entry;
};

// Installed (with a null interface) when the platform's own code has run and SMM must refuse
// any further change to itself: before the first third-party image.
inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = {
    0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}};
