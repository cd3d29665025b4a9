// The TCPv6 protocol and its service binding: configuration, connection, transmit, receive and
// close tokens, as the UEFI specification lays them out. The option block and the network
// statuses are those of TCPv4.
#pragma once

#include "uefi/base_types.h"
#include "uefi/ip6.h"
#include "uefi/managed_network.h"
#include "uefi/network_types.h"
#include "uefi/service_binding.h"
#include "uefi/simple_network.h"
#include "uefi/tcp4.h"

inline constexpr EFI_GUID EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID = {
    0xEC20EB79, 0x6C1A, 0x4664, {0x9A, 0x0D, 0xD2, 0xE4, 0xCC, 0x16, 0xD6, 0x64}};
inline constexpr EFI_GUID EFI_TCP6_PROTOCOL_GUID = {
    0x46E44855, 0xBD60, 0x4AB7, {0xAB, 0x0D, 0xA6, 0x79, 0xB9, 0x44, 0x7D, 0x77}};

using EFI_TCP6_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;

struct EFI_TCP6_ACCESS_POINT {
  EFI_IPv6_ADDRESS StationAddress;
  UINT16 StationPort;
  EFI_IPv6_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};

using EFI_TCP6_OPTION = EFI_TCP4_OPTION;

struct EFI_TCP6_CONFIG_DATA {
  UINT8 TrafficClass;
  UINT8 HopLimit;
  EFI_TCP6_ACCESS_POINT AccessPoint;
  EFI_TCP6_OPTION* ControlOption;
};

enum EFI_TCP6_CONNECTION_STATE : UINT32 {
  Tcp6StateClosed = 0,
  Tcp6StateListen = 1,
  Tcp6StateSynSent = 2,
  Tcp6StateSynReceived = 3,
  Tcp6StateEstablished = 4,
  Tcp6StateFinWait1 = 5,
  Tcp6StateFinWait2 = 6,
  Tcp6StateClosing = 7,
  Tcp6StateTimeWait = 8,
  Tcp6StateCloseWait = 9,
  Tcp6StateLastAck = 10,
};

struct EFI_TCP6_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};

struct EFI_TCP6_CONNECTION_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
};

struct EFI_TCP6_LISTEN_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  EFI_HANDLE NewChildHandle;
};

struct EFI_TCP6_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_TCP6_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP6_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_TCP6_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP6_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_TCP6_IO_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  union {
    EFI_TCP6_RECEIVE_DATA* RxData;
    EFI_TCP6_TRANSMIT_DATA* TxData;
  } Packet;
};

struct EFI_TCP6_CLOSE_TOKEN {
  EFI_TCP6_COMPLETION_TOKEN CompletionToken;
  BOOLEAN AbortOnClose;
};

struct EFI_TCP6_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CONNECTION_STATE* Tcp6State,
                                  EFI_TCP6_CONFIG_DATA* Tcp6ConfigData,
                                  EFI_IP6_MODE_DATA* Ip6ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CONFIG_DATA* Tcp6ConfigData);
  EFI_STATUS(EFIAPI* Connect)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CONNECTION_TOKEN* ConnectionToken);
  EFI_STATUS(EFIAPI* Accept)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_LISTEN_TOKEN* ListenToken);
  EFI_STATUS(EFIAPI* Transmit)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Close)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_CLOSE_TOKEN* CloseToken);
  EFI_STATUS(EFIAPI* Cancel)(EFI_TCP6_PROTOCOL* This, EFI_TCP6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_TCP6_PROTOCOL* This);
};

static_assert(sizeof(EFI_TCP6_ACCESS_POINT) == 38);
