// The partition information protocol: the kind of partition a block device is, and whether it
// is an EFI system partition.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_PARTITION_INFO_PROTOCOL_GUID = {
    0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}};

inline constexpr UINT32 PARTITION_TYPE_OTHER = 0x00;
inline constexpr UINT32 PARTITION_TYPE_MBR = 0x01;
inline constexpr UINT32 PARTITION_TYPE_GPT = 0x02;

// The partition's own record (an MBR entry or a GPT entry) follows; the dump needs only these.
struct EFI_PARTITION_INFO_PROTOCOL_HEADER {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
};
