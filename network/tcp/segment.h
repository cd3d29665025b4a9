// The TCP segment as it travels: its header, the options this client speaks (the maximum
// segment size and the window scale) and the checksum over the IPv4 pseudo-header. Parsing takes
// the bytes an IPv4 datagram carried and never reads past them.
#pragma once

#include "base/bytes.h"
#include "base/result.h"

namespace tcp {

inline constexpr UINT8 kProtocolNumber = 6;

inline constexpr UINT8 kFin = 0x01;
inline constexpr UINT8 kSyn = 0x02;
inline constexpr UINT8 kRst = 0x04;
inline constexpr UINT8 kPsh = 0x08;
inline constexpr UINT8 kAck = 0x10;
inline constexpr UINT8 kUrg = 0x20;

inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kMssOptionSize = 4;
inline constexpr size_t kWindowScaleOptionSize = 4;  // with the NOP before it
inline constexpr UINT8 kNoWindowScale = 0xFF;
inline constexpr UINT8 kLargestWindowScale = 14;
inline constexpr size_t kLongestHeader = 60;

// Addresses and ports in host order.
struct Endpoints {
  UINT32 local_address;
  UINT32 remote_address;
  UINT16 local_port;
  UINT16 remote_port;
};

struct Segment {
  UINT16 source_port = 0;
  UINT16 destination_port = 0;
  UINT32 sequence = 0;
  UINT32 acknowledgement = 0;
  UINT8 flags = 0;
  UINT16 window = 0;
  UINT16 urgent = 0;
  UINT16 mss = 0;                       // 0: the segment carried no maximum-segment-size option
  UINT8 window_scale = kNoWindowScale;  // the shift a SYN offers; kNoWindowScale: none
  ByteView payload;

  bool Has(UINT8 flag) const { return (flags & flag) != 0; }
  // The sequence space the segment occupies: its data, and one each for SYN and FIN.
  UINT32 Length() const {
    return static_cast<UINT32>(payload.size()) + (Has(kSyn) ? 1 : 0) + (Has(kFin) ? 1 : 0);
  }
};

// EFI_PROTOCOL_ERROR for a header that does not fit or claims more than the bytes hold,
// EFI_CRC_ERROR for a wrong checksum. `source` and `destination` are the datagram's addresses.
Result<Segment> ParseSegment(ByteView bytes, UINT32 source, UINT32 destination);

// Writes the header (with the options that `segment` sets), the payload and the checksum
// into `out`; the size written. EFI_BUFFER_TOO_SMALL when they do not fit.
Result<size_t> BuildSegment(MutableByteView out, const Segment& segment, UINT32 source,
                            UINT32 destination);

// The one's-complement checksum of the pseudo-header and `bytes`, as it is stored.
UINT16 SegmentChecksum(ByteView bytes, UINT32 source, UINT32 destination);

// Sequence numbers compare modulo 2^32.
inline bool SequenceBefore(UINT32 a, UINT32 b) { return static_cast<INT32>(a - b) < 0; }
inline bool SequenceAtOrBefore(UINT32 a, UINT32 b) { return static_cast<INT32>(a - b) <= 0; }

}  // namespace tcp
