// The IPv6 configuration protocol: the data items of one interface, of which the interface
// information lists the addresses, as the UEFI specification lays them out.
#pragma once

#include "uefi/base_types.h"
#include "uefi/ip6.h"
#include "uefi/network_types.h"
#include "uefi/system_table.h"

// Gives callers one table for reading, writing and watching the IPv6 settings of an interface. The
// data type passed to a call selects the item and with it the layout behind the untyped Data
// pointer; for the interface information that is the record below, whose address and route lists
// are reached through pointers.
inline constexpr EFI_GUID EFI_IP6_CONFIG_PROTOCOL_GUID = {
    0x937FE521, 0x95AE, 0x4D1A, {0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A}};

enum EFI_IP6_CONFIG_DATA_TYPE : UINT32 {
  Ip6ConfigDataTypeInterfaceInfo,
  Ip6ConfigDataTypeAltInterfaceId,
  Ip6ConfigDataTypePolicy,
  Ip6ConfigDataTypeDupAddrDetectTransmits,
  Ip6ConfigDataTypeManualAddress,
  Ip6ConfigDataTypeGateway,
  Ip6ConfigDataTypeDnsServer,
  // Bounds the enumeration and names no item: the seven items run from 0 to 6, so this is 7.
  Ip6ConfigDataTypeMaximum
};

struct EFI_IP6_CONFIG_INTERFACE_INFO {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  UINT32 AddressInfoCount;
  EFI_IP6_ADDRESS_INFO* AddressInfo;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE* RouteTable;
};

struct EFI_IP6_CONFIG_PROTOCOL {
  EFI_STATUS(EFIAPI* SetData)(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                              UINTN DataSize, void* Data);
  // DataSize goes in as the buffer's capacity and comes back as the item's size, so a caller can
  // ask with size 0, allocate on EFI_BUFFER_TOO_SMALL and ask again.
  EFI_STATUS(EFIAPI* GetData)(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                              UINTN* DataSize, void* Data);
  EFI_STATUS(EFIAPI* RegisterDataNotify)(EFI_IP6_CONFIG_PROTOCOL* This,
                                         EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);
  EFI_STATUS(EFIAPI* UnregisterDataNotify)(EFI_IP6_CONFIG_PROTOCOL* This,
                                           EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);
};

// 16 address bytes plus one prefix-length byte, with no padding: AddressInfo[2] therefore starts
// 34 bytes into the list.
static_assert(sizeof(EFI_IP6_ADDRESS_INFO) == 17);
