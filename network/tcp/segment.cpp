// The TCP segment format.
#include "network/tcp/segment.h"

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"
#include "network/lib/packet_buffer.h"

namespace tcp {

namespace {

constexpr UINT8 kOptionEnd = 0;
constexpr UINT8 kOptionNop = 1;
constexpr UINT8 kOptionMss = 2;
constexpr UINT8 kOptionWindowScale = 3;

// The maximum-segment-size and window-scale options among the options. Options that run past
// their area end the walk, as if the area ended there.
void FindOptions(ByteView options, Segment& segment) {
  size_t at = 0;
  while (at < options.size()) {
    const UINT8 kind = options[at];
    if (kind == kOptionEnd) break;
    if (kind == kOptionNop) {
      ++at;
      continue;
    }
    if (at + 1 >= options.size()) break;
    const UINT8 length = options[at + 1];
    if (length < 2 || length > options.size() - at) break;
    if (kind == kOptionMss && length == kMssOptionSize)
      segment.mss = LoadBig16(options.data() + at + 2);
    if (kind == kOptionWindowScale && length == 3) {
      segment.window_scale = std::min(options[at + 2], kLargestWindowScale);
    }
    at += length;
  }
}

}  // namespace

UINT16 SegmentChecksum(ByteView bytes, UINT32 source, UINT32 destination) {
  UINT8 pseudo[12];
  MutableByteView view(pseudo);
  StoreBig32(view.data(), source);
  StoreBig32(view.data() + 4, destination);
  pseudo[8] = 0;
  pseudo[9] = kProtocolNumber;
  StoreBig16(view.data() + 10, static_cast<UINT16>(bytes.size()));
  UINT32 sum = PacketBlockChecksum(pseudo, sizeof(pseudo));
  sum += PacketBlockChecksum(bytes.data(), static_cast<UINT32>(bytes.size()));
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<UINT16>(~sum);
}

Result<Segment> ParseSegment(ByteView bytes, UINT32 source, UINT32 destination) {
  if (bytes.size() < kHeaderSize || bytes.size() > 0xFFFF) return Failure(EFI_PROTOCOL_ERROR);
  const size_t header_size = static_cast<size_t>(bytes[12] >> 4) * 4;
  if (header_size < kHeaderSize || header_size > bytes.size()) return Failure(EFI_PROTOCOL_ERROR);
  // A correct checksum sums, with itself included, to all ones; its complement is then zero.
  if (SegmentChecksum(bytes, source, destination) != 0) return Failure(EFI_CRC_ERROR);
  Segment segment;
  segment.source_port = LoadBig16(bytes.data());
  segment.destination_port = LoadBig16(bytes.data() + 2);
  segment.sequence = LoadBig32(bytes.data() + 4);
  segment.acknowledgement = LoadBig32(bytes.data() + 8);
  segment.flags = bytes[13] & 0x3F;
  segment.window = LoadBig16(bytes.data() + 14);
  segment.urgent = LoadBig16(bytes.data() + 18);
  FindOptions(bytes.subspan(kHeaderSize, header_size - kHeaderSize), segment);
  segment.payload = bytes.subspan(header_size);
  return segment;
}

Result<size_t> BuildSegment(MutableByteView out, const Segment& segment, UINT32 source,
                            UINT32 destination) {
  const bool scale = segment.window_scale != kNoWindowScale;
  const size_t header_size =
      kHeaderSize + (segment.mss != 0 ? kMssOptionSize : 0) + (scale ? kWindowScaleOptionSize : 0);
  if (segment.payload.size() > out.size() || out.size() - segment.payload.size() < header_size) {
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  const size_t total = header_size + segment.payload.size();
  MutableByteView bytes = out.first(total);
  StoreBig16(bytes.data(), segment.source_port);
  StoreBig16(bytes.data() + 2, segment.destination_port);
  StoreBig32(bytes.data() + 4, segment.sequence);
  StoreBig32(bytes.data() + 8, segment.acknowledgement);
  bytes[12] = static_cast<UINT8>(header_size / 4 << 4);
  bytes[13] = segment.flags;
  StoreBig16(bytes.data() + 14, segment.window);
  StoreBig16(bytes.data() + 16, 0);
  StoreBig16(bytes.data() + 18, segment.urgent);
  size_t option = kHeaderSize;
  if (segment.mss != 0) {
    bytes[option] = kOptionMss;
    bytes[option + 1] = kMssOptionSize;
    StoreBig16(bytes.data() + option + 2, segment.mss);
    option += kMssOptionSize;
  }
  if (scale) {
    bytes[option] = kOptionNop;
    bytes[option + 1] = kOptionWindowScale;
    bytes[option + 2] = 3;
    bytes[option + 3] = segment.window_scale;
  }
  if (!segment.payload.empty()) {
    std::memcpy(bytes.data() + header_size, segment.payload.data(), segment.payload.size());
  }
  const UINT16 checksum = SegmentChecksum(bytes, source, destination);
  std::memcpy(bytes.data() + 16, &checksum, 2);
  return total;
}

}  // namespace tcp
