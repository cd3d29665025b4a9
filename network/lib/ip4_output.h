// Turning one payload into IPv4 frames for the link: the header is written into head room, and a
// payload larger than the link takes is cut into fragments that view it without copying.
#pragma once

#include "network/lib/ip4_header.h"
#include "network/lib/packet_buffer.h"

// Receives each frame in the order it is to go on the link. `whole` is the caller's own packet,
// sent unfragmented; a fragment is a new packet whose ownership passes to the sink when it
// accepts it (a sink that fails has not taken the frame).
class FrameSink {
 public:
  virtual EFI_STATUS SendFrame(PACKET_BUFFER* frame, bool whole) = 0;

 protected:
  ~FrameSink() = default;
};

// A new packet over `length` bytes of `packet` from `offset`, behind a head-room block of its
// own; it holds a reference of the packet's storage until it is released.
PACKET_BUFFER* CutFragment(PACKET_BUFFER* packet, UINT32 offset, UINT32 length);

// Writes the header (and, when the payload exceeds `max_packet_size` bytes of header and data
// beyond the first 20, fragments) and hands the frames to `sink` in the order of their offsets.
// Fragments view the caller's packet, which is left as it was. Stops at the first failure and
// returns it; the caller still owns `packet` then.
EFI_STATUS FragmentDatagram(PACKET_BUFFER* packet, HeaderRecord head, const UINT8* options,
                            UINT32 options_length, UINT32 max_packet_size, FrameSink& sink);
