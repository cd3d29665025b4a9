// The managed network protocol: shared, filtered access to one network interface, with its
// configuration record and the tokens its asynchronous transmit and receive complete, as the UEFI
// specification lays them out.
#pragma once

#include "uefi/base_types.h"
#include "uefi/service_binding.h"
#include "uefi/simple_network.h"
#include "uefi/system_table.h"

// Lets several network stacks share one adapter, each through its own child instance. The service
// binding GUID finds the interface that creates children, and the second GUID finds the protocol
// on such a child. A child is configured first; after that, transmit and receive each queue a
// token, whose event is signalled once Status and the packet pointer are final.
inline constexpr EFI_GUID EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID = {
    0xF36FF770, 0xA7E1, 0x42CF, {0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C}};
inline constexpr EFI_GUID EFI_MANAGED_NETWORK_PROTOCOL_GUID = {
    0x7AB33A91, 0xACE5, 0x4326, {0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16}};

struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  UINT32 ReceivedQueueTimeoutValue;
  UINT32 TransmitQueueTimeoutValue;
  // An EtherType to receive, such as 0x86DD for IPv6; 0 lets all protocol types through.
  UINT16 ProtocolTypeFilter;
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
};

struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  // The receiver signals this when it has finished with the packet. Until then the buffers behind
  // the pointers below stay lent to it; afterwards they must not be touched.
  EFI_EVENT RecycleEvent;
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  void* DestinationAddress;
  void* SourceAddress;
  void* MediaHeader;
  void* PacketData;
};

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  EFI_MAC_ADDRESS* DestinationAddress;
  EFI_MAC_ADDRESS* SourceAddress;
  UINT16 ProtocolType;
  UINT32 DataLength;
  // Nonzero when the media header already lies at the front of the fragments; DataLength does not
  // count those bytes.
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // Really FragmentCount entries long, so the record must be allocated to fit. With 8-byte
  // pointers the structure is 48 bytes including one entry of 16, and three fragments need 48 + 2
  // * 16 = 80.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // The call decides the member: the caller fills TxData before Transmit, while Receive delivers
  // RxData.
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA* RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA* TxData;
  } Packet;
};

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_MANAGED_NETWORK_PROTOCOL* This,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);
  // A null configuration resets the instance, which ends its pending tokens.
  EFI_STATUS(EFIAPI* Configure)(EFI_MANAGED_NETWORK_PROTOCOL* This,
                                EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData);
  EFI_STATUS(EFIAPI* McastIpToMac)(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN Ipv6Flag,
                                   EFI_IP_ADDRESS* IpAddress, EFI_MAC_ADDRESS* MacAddress);
  EFI_STATUS(EFIAPI* Groups)(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN JoinFlag,
                             EFI_MAC_ADDRESS* MacAddress);
  EFI_STATUS(EFIAPI* Transmit)(EFI_MANAGED_NETWORK_PROTOCOL* This,
                               EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(EFI_MANAGED_NETWORK_PROTOCOL* This,
                              EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Cancel)(EFI_MANAGED_NETWORK_PROTOCOL* This,
                             EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_MANAGED_NETWORK_PROTOCOL* This);
};

// Two 4-byte timeouts, a 2-byte filter and seven flags make 17 bytes, padded to 20 for 4-byte
// alignment.
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);
