// The iSCSI initiator name protocol of the UEFI specification: reads and sets the name this
// machine logs in to targets with.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID = {
    0x59324945, 0xEC44, 0x4C0D, {0xB1, 0xCD, 0x9D, 0xB1, 0x39, 0xDF, 0x07, 0x0C}};

struct EFI_ISCSI_INITIATOR_NAME_PROTOCOL {
  EFI_STATUS(EFIAPI* Get)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* Set)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
};
