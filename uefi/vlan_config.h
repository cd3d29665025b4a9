// The VLAN configuration protocol: creating, listing and removing the 802.1Q VLANs of a network
// interface, as the UEFI specification lays it out.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_VLAN_CONFIG_PROTOCOL_GUID = {
    0x9E23D768, 0xD2F3, 0x4366, {0x9F, 0xC3, 0x3A, 0x7A, 0xBA, 0x86, 0x43, 0x74}};

struct EFI_VLAN_FIND_DATA {
  UINT16 VlanId;
  UINT8 Priority;
};

struct EFI_VLAN_CONFIG_PROTOCOL {
  EFI_STATUS(EFIAPI* Set)(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId, UINT8 Priority);
  EFI_STATUS(EFIAPI* Find)(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16* VlanId, UINT16* NumberOfVlan,
                           EFI_VLAN_FIND_DATA** Entries);
  EFI_STATUS(EFIAPI* Remove)(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId);
};
