// The IPv4 header and its options: writing a header into a packet's head room, checking one that
// arrived, and the option walks that sending and receiving make.
#pragma once

#include "network/lib/packet_buffer.h"
#include "uefi/ip4.h"

inline constexpr UINT32 kIp4HeaderLength = 20;
inline constexpr UINT32 kIp4MaxHeaderLength = 60;
inline constexpr UINT32 kIp4MaxOptionsLength = 40;
inline constexpr UINT32 kIp4HeadRoom = 60;  // reserved in front of every payload sent

inline constexpr UINT16 kIp4FragmentOffsetMask = 0x1FFF;
inline constexpr UINT16 kIp4MoreFragments = 0x2000;
inline constexpr UINT16 kIp4DontFragment = 0x4000;

inline constexpr UINT8 kIp4OptionEnd = 0;
inline constexpr UINT8 kIp4OptionNoOperation = 1;
inline constexpr UINT8 kIp4OptionRecordRoute = 7;
inline constexpr UINT8 kIp4OptionLooseSourceRoute = 0x83;
inline constexpr UINT8 kIp4OptionStrictSourceRoute = 0x89;
inline constexpr UINT8 kIp4OptionCopied = 0x80;

inline constexpr UINT8 kIpProtocolIcmp = 1;
inline constexpr UINT8 kIpProtocolIgmp = 2;

// A header in host order, as the layer fills it before sending.
struct HeaderRecord {
  UINT8 HeadLength;  // the version and length byte
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragment;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 Source;
  UINT32 Destination;
};

// Reserves the header and the copied options at the packet's head and writes them, checksum
// included; NetHeader points at it. EFI_OUT_OF_RESOURCES when the head room is short.
EFI_STATUS PrependIpv4Header(PACKET_BUFFER* packet, const HeaderRecord& head, const UINT8* options,
                             UINT32 options_length);

// The options a fragment carries: all of them in the first, only those marked copied in the
// others, padded to a multiple of 4 with an end-of-list byte. Fills `buffer` when `*size` is
// large enough and always returns the size in `*size`.
void CopyOptionsForFragment(const UINT8* options, UINT32 length, bool first_fragment, UINT8* buffer,
                            UINT32* size);

// Whether an option list is well formed; the source-route pointers differ between a received
// list and one about to be sent.
bool ValidateOptions(const UINT8* options, UINT32 length, bool received);

// The header's fields in host order.
HeaderRecord HeaderRecordOf(const EFI_IP4_HEADER& header);
// And back to network order, every field as it stands in the record.
EFI_IP4_HEADER WireHeaderOf(const HeaderRecord& head);
