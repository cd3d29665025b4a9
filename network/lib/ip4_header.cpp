// Writing, reading and option handling of IPv4 headers.
#include "network/lib/ip4_header.h"

#include <cstring>

#include "network/lib/ip4_address.h"

namespace {

UINT16 Big16(UINT16 value) { return static_cast<UINT16>(value << 8 | value >> 8); }

// The length of the option at `at`, or 0 when the list is malformed there.
UINT32 OptionLength(const UINT8* options, UINT32 at, UINT32 length) {
  if (options[at] == kIp4OptionNoOperation) return 1;
  if (at + 1 >= length) return 0;
  const UINT32 option_length = options[at + 1];
  if (option_length < 2 || option_length > length - at) return 0;
  return option_length;
}

}  // namespace

EFI_STATUS PrependIpv4Header(PACKET_BUFFER* packet, const HeaderRecord& head, const UINT8* options,
                             UINT32 options_length) {
  const UINT32 header_length = kIp4HeaderLength + options_length;
  UINT8* bytes = ReservePacketSpace(packet, header_length, true);
  if (bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_IP4_HEADER header{};
  header.HeaderLengthAndVersion = static_cast<UINT8>(0x40 | header_length / 4);
  header.TypeOfService = head.TypeOfService;
  header.TotalLength = Big16(static_cast<UINT16>(packet->DataLength));
  header.Identification = Big16(head.Identification);
  header.Fragmentation = Big16(head.Fragment);
  header.TimeToLive = head.TimeToLive;
  header.Protocol = head.Protocol;
  header.SourceAddress = NetworkOrder(head.Source);
  header.DestinationAddress = NetworkOrder(head.Destination);
  std::memcpy(bytes, &header, sizeof(header));
  if (options_length > 0) std::memcpy(bytes + sizeof(header), options, options_length);
  const UINT16 checksum = static_cast<UINT16>(~PacketBlockChecksum(bytes, header_length));
  std::memcpy(bytes + offsetof(EFI_IP4_HEADER, Checksum), &checksum, sizeof(checksum));
  packet->NetHeader = bytes;
  return EFI_SUCCESS;
}

void CopyOptionsForFragment(const UINT8* options, UINT32 length, bool first_fragment, UINT8* buffer,
                            UINT32* size) {
  UINT8 copy[kIp4MaxOptionsLength + 4] = {};
  UINT32 copied = 0;
  for (UINT32 at = 0; at < length && options[at] != kIp4OptionEnd;) {
    const UINT32 option_length = OptionLength(options, at, length);
    if (option_length == 0) break;
    const bool keep = options[at] == kIp4OptionNoOperation || first_fragment ||
                      (options[at] & kIp4OptionCopied) != 0;
    if (keep && copied + option_length <= kIp4MaxOptionsLength) {
      std::memcpy(copy + copied, options + at, option_length);
      copied += option_length;
    }
    at += option_length;
  }
  if (copied % 4 != 0) {
    copy[copied] = kIp4OptionEnd;
    copied = (copied + 3) & ~UINT32{3};
  }
  if (buffer != nullptr && *size >= copied) std::memcpy(buffer, copy, copied);
  *size = copied;
}

bool ValidateOptions(const UINT8* options, UINT32 length, bool received) {
  for (UINT32 at = 0; at < length;) {
    const UINT8 type = options[at];
    if (type == kIp4OptionEnd) return true;
    if (type == kIp4OptionNoOperation) {
      ++at;
      continue;
    }
    if (at + 1 >= length) return false;
    const UINT32 option_length = options[at + 1];
    if (type == kIp4OptionLooseSourceRoute || type == kIp4OptionStrictSourceRoute ||
        type == kIp4OptionRecordRoute) {
      if (option_length < 3 || (option_length - 3) % 4 != 0 || option_length > length - at) {
        return false;
      }
      const UINT32 pointer = options[at + 2];
      if (pointer > option_length + 1 || pointer % 4 != 0) return false;
      if (type != kIp4OptionRecordRoute && pointer != (received ? option_length + 1 : 4)) {
        return false;
      }
    } else if (option_length < 2 || option_length > length - at) {
      return false;
    }
    at += option_length;
  }
  return true;
}

HeaderRecord HeaderRecordOf(const EFI_IP4_HEADER& header) {
  return {.HeadLength = header.HeaderLengthAndVersion,
          .TypeOfService = header.TypeOfService,
          .TotalLength = Big16(header.TotalLength),
          .Identification = Big16(header.Identification),
          .Fragment = Big16(header.Fragmentation),
          .TimeToLive = header.TimeToLive,
          .Protocol = header.Protocol,
          .Checksum = header.Checksum,
          .Source = HostOrder(header.SourceAddress),
          .Destination = HostOrder(header.DestinationAddress)};
}

EFI_IP4_HEADER WireHeaderOf(const HeaderRecord& head) {
  return {.HeaderLengthAndVersion = head.HeadLength,
          .TypeOfService = head.TypeOfService,
          .TotalLength = Big16(head.TotalLength),
          .Identification = Big16(head.Identification),
          .Fragmentation = Big16(head.Fragment),
          .TimeToLive = head.TimeToLive,
          .Protocol = head.Protocol,
          .Checksum = head.Checksum,
          .SourceAddress = NetworkOrder(head.Source),
          .DestinationAddress = NetworkOrder(head.Destination)};
}
