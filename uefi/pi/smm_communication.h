// EFI_SMM_COMMUNICATION_PROTOCOL (PI, volume 4): how code outside SMM hands a buffer to an SMI
// handler. The buffer starts with the handler's GUID and the length of the message behind it.
#pragma once

#include "uefi/base_types.h"

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_STATUS(EFIAPI* Communicate)(const EFI_SMM_COMMUNICATION_PROTOCOL* This, void* CommBuffer,
                                  UINTN* CommSize);
};

inline constexpr EFI_GUID EFI_SMM_COMMUNICATION_PROTOCOL_GUID = {
    0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}};
