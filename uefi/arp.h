// The ARP protocol and its service binding: resolving a protocol address to a hardware address
// on the link, as the UEFI specification lays them out.
#pragma once

#include "uefi/base_types.h"
#include "uefi/network_types.h"
#include "uefi/service_binding.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID = {
    0xF44C00EE, 0x1F2C, 0x4A00, {0xAA, 0x09, 0x1C, 0x9F, 0x3E, 0x08, 0x00, 0xA3}};
inline constexpr EFI_GUID EFI_ARP_PROTOCOL_GUID = {
    0xF4B427BB, 0xBA21, 0x4F16, {0xBC, 0x4E, 0x43, 0xE4, 0x16, 0xAB, 0x61, 0x9C}};

using EFI_ARP_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;

struct EFI_ARP_CONFIG_DATA {
  UINT16 SwAddressType;
  UINT8 SwAddressLength;
  void* StationAddress;
  UINT32 EntryTimeOut;
  UINT32 RetryCount;
  UINT32 RetryTimeOut;
};

struct EFI_ARP_FIND_DATA {
  UINT32 Size;
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};

struct EFI_ARP_PROTOCOL {
  EFI_STATUS(EFIAPI* Configure)(EFI_ARP_PROTOCOL* This, EFI_ARP_CONFIG_DATA* ConfigData);
  EFI_STATUS(EFIAPI* Add)(EFI_ARP_PROTOCOL* This, BOOLEAN DenyFlag, void* TargetSwAddress,
                          void* TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite);
  EFI_STATUS(EFIAPI* Find)(EFI_ARP_PROTOCOL* This, BOOLEAN BySwAddress, void* AddressBuffer,
                           UINT32* EntryLength, UINT32* EntryCount, EFI_ARP_FIND_DATA** Entries,
                           BOOLEAN Refresh);
  EFI_STATUS(EFIAPI* Delete)(EFI_ARP_PROTOCOL* This, BOOLEAN BySwAddress, void* AddressBuffer);
  EFI_STATUS(EFIAPI* Flush)(EFI_ARP_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Request)(EFI_ARP_PROTOCOL* This, void* TargetSwAddress,
                              EFI_EVENT ResolvedEvent, void* TargetHwAddress);
  EFI_STATUS(EFIAPI* Cancel)(EFI_ARP_PROTOCOL* This, void* TargetSwAddress,
                             EFI_EVENT ResolvedEvent);
};
