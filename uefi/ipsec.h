// The IPsec protocol as the IPv4 layer calls it: every datagram it sends or receives is offered
// as a header, its options and a table of fragments, which the IPsec service may replace (to
// protect or to unwrap it), naming an event to signal once the replaced data is no longer used.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_IPSEC2_PROTOCOL_GUID = {
    0xA3979E64, 0xACE8, 0x4DDC, {0xBC, 0x07, 0x4D, 0x66, 0xB8, 0xFD, 0x09, 0x77}};

enum EFI_IPSEC_TRAFFIC_DIR : UINT32 { EfiIPsecInBound, EfiIPsecOutBound };

struct EFI_IPSEC_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_IPSEC2_PROTOCOL;

using EFI_IPSEC_PROCESSEXT = EFI_STATUS(EFIAPI*)(
    EFI_IPSEC2_PROTOCOL* This, EFI_HANDLE NicHandle, UINT8 IpVersion, void* IpHead, UINT8* LastHead,
    void** OptionsBuffer, UINT32* OptionsLength, EFI_IPSEC_FRAGMENT_DATA** FragmentTable,
    UINT32* FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT* RecycleSignal);

struct EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT ProcessExt;
  // The whole-packet form of ProcessExt; the IPv4 layer does not use it.
  void* Process;
  EFI_EVENT DisabledEvent;
  BOOLEAN DisabledFlag;
};
