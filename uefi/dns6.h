// The DNSv6 protocol and its service binding, as far as a host-name lookup uses them, as the
// UEFI specification lays them out.
#pragma once

#include "uefi/base_types.h"
#include "uefi/network_types.h"
#include "uefi/service_binding.h"

inline constexpr EFI_GUID EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID = {
    0x7F1647C8, 0xB76E, 0x44B2, {0xA5, 0x65, 0xF7, 0x0F, 0xF1, 0x9C, 0xD1, 0x9E}};
inline constexpr EFI_GUID EFI_DNS6_PROTOCOL_GUID = {
    0xCA37BC1F, 0xA327, 0x4AE9, {0x82, 0x8A, 0x8C, 0x40, 0xD8, 0x50, 0x6A, 0x17}};

struct EFI_DNS6_CONFIG_DATA {
  BOOLEAN EnableDnsCache;
  UINT8 Protocol;
  EFI_IPv6_ADDRESS StationIp;
  UINT16 LocalPort;
  UINT32 DnsServerCount;
  EFI_IPv6_ADDRESS* DnsServerList;
  UINT32 RetryCount;
  UINT32 RetryInterval;
};

// Allocated by the protocol, list and all; the caller frees both.
struct DNS6_HOST_TO_ADDR_DATA {
  UINT32 IpCount;
  EFI_IPv6_ADDRESS* IpList;
};

struct EFI_DNS6_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  union {
    DNS6_HOST_TO_ADDR_DATA* H2AData;
    void* A2HData;
    void* GLookupData;
  } RspData;
};

struct EFI_DNS6_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_DNS6_PROTOCOL* This, void* DnsModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_DNS6_PROTOCOL* This, EFI_DNS6_CONFIG_DATA* DnsConfigData);
  EFI_STATUS(EFIAPI* HostNameToIp)(EFI_DNS6_PROTOCOL* This, CHAR16* HostName,
                                   EFI_DNS6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* IpToHostName)(EFI_DNS6_PROTOCOL* This, EFI_IPv6_ADDRESS IpAddress,
                                   EFI_DNS6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* GeneralLookUp)(EFI_DNS6_PROTOCOL* This, CHAR8* QName, UINT16 QType,
                                    UINT16 QClass, EFI_DNS6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* UpdateDnsCache)(EFI_DNS6_PROTOCOL* This, BOOLEAN DeleteFlag, BOOLEAN Override,
                                     void* DnsCacheEntry);
  EFI_STATUS(EFIAPI* Poll)(EFI_DNS6_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Cancel)(EFI_DNS6_PROTOCOL* This, EFI_DNS6_COMPLETION_TOKEN* Token);
};

static_assert(sizeof(EFI_DNS6_PROTOCOL) == 8 * sizeof(void*));
