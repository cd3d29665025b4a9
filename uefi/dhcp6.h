// The DHCPv6 protocol of the UEFI specification: the parts an information request uses.
#pragma once

#include "uefi/base_types.h"
#include "uefi/network_types.h"

inline constexpr EFI_GUID EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID = {
    0x9FB9A8A1, 0x2F4A, 0x43A6, {0x88, 0x9C, 0xD0, 0xF7, 0xB6, 0xC4, 0x7A, 0xD5}};
inline constexpr EFI_GUID EFI_DHCP6_PROTOCOL_GUID = {
    0x87C8BAD7, 0x0595, 0x4053, {0x82, 0x97, 0xDE, 0xDE, 0x39, 0x5F, 0x5D, 0x5B}};

#pragma pack(push, 1)
// Code and length are in network byte order, as on the wire.
struct EFI_DHCP6_PACKET_OPTION {
  UINT16 OpCode;
  UINT16 OpLen;
  UINT8 Data[1];
};

struct EFI_DHCP6_HEADER {
  UINT32 MessageTypeAndTransactionId;  // the type in the first byte
};

struct EFI_DHCP6_PACKET {
  UINT32 Size;    // bytes of the buffer behind this field and Length
  UINT32 Length;  // bytes of Dhcp6 in use
  struct {
    EFI_DHCP6_HEADER Header;
    UINT8 Option[1];
  } Dhcp6;
};
#pragma pack(pop)

struct EFI_DHCP6_RETRANSMISSION {
  UINT32 Irt;  // initial retransmission time, seconds
  UINT32 Mrc;  // most retransmissions
  UINT32 Mrt;  // longest retransmission time, seconds
  UINT32 Mrd;  // longest retransmission duration, seconds
};

struct EFI_DHCP6_PROTOCOL;

using EFI_DHCP6_INFO_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_DHCP6_PROTOCOL* This, void* Context,
                                                    EFI_DHCP6_PACKET* Packet);

struct EFI_DHCP6_PROTOCOL {
  void* GetModeData;
  void* Configure;
  void* Start;
  EFI_STATUS(EFIAPI* InfoRequest)(EFI_DHCP6_PROTOCOL* This, BOOLEAN SendClientId,
                                  EFI_DHCP6_PACKET_OPTION* OptionRequest, UINT32 OptionCount,
                                  EFI_DHCP6_PACKET_OPTION** OptionList,
                                  EFI_DHCP6_RETRANSMISSION* Retransmission, EFI_EVENT TimeoutEvent,
                                  EFI_DHCP6_INFO_CALLBACK ReplyCallback, void* CallbackContext);
  void* RenewRebind;
  void* Decline;
  void* Release;
  void* Stop;
  void* Parse;
};
