// Fragmentation of outgoing IPv4 datagrams.
#include "network/lib/ip4_output.h"

#include <algorithm>
#include <cstring>

#include "base/allocator.h"

namespace {

void ReleaseWholeVector(void* vector) { ReleasePacketVector(static_cast<PACKET_VECTOR*>(vector)); }

}  // namespace

PACKET_BUFFER* CutFragment(PACKET_BUFFER* packet, UINT32 offset, UINT32 length) {
  UINT32 views = 0;
  UINT32 start = 0;
  for (UINT32 i = 0; i < packet->OpCount; ++i) {
    const UINT32 view_length = packet->Ops[i].DataLength;
    if (view_length != 0 && start < offset + length && start + view_length > offset) ++views;
    start += view_length;
  }
  PACKET_BUFFER* fragment = AllocatePacketBuffer(1, 1 + views);
  if (fragment == nullptr) return nullptr;
  auto* room = static_cast<UINT8*>(CurrentAllocator().Allocate(kIp4HeadRoom));
  if (room == nullptr) {
    CurrentAllocator().Release(fragment->Vector);
    CurrentAllocator().Release(fragment);
    return nullptr;
  }
  PACKET_VECTOR* vector = fragment->Vector;
  vector->FreeRoutine = ReleaseWholeVector;
  vector->FreeContext = packet->Vector;
  vector->Flags = kOwnsFirstBlock;
  vector->Blocks[0] = {kIp4HeadRoom, room};
  vector->Length = kIp4HeadRoom + length;
  ++packet->Vector->RefCount;
  std::memcpy(fragment->ProtocolScratch, packet->ProtocolScratch, kProtocolScratchSize);
  UINT8* end = room + kIp4HeadRoom;
  fragment->Ops[0] = {room, end, end, end, 0};

  UINT32 slot = 1;
  start = 0;
  for (UINT32 i = 0; i < packet->OpCount; ++i) {
    const PACKET_BLOCK_OP& op = packet->Ops[i];
    const UINT32 view_start = start;
    start += op.DataLength;
    if (op.DataLength == 0 || view_start >= offset + length || start <= offset) continue;
    const UINT32 from = std::max(offset, view_start) - view_start;
    const UINT32 to = std::min(offset + length, start) - view_start;
    UINT8* data = op.DataStart + from;
    fragment->Ops[slot++] = {data, data + (to - from), data, data + (to - from), to - from};
  }
  fragment->DataLength = length;
  return fragment;
}

EFI_STATUS FragmentDatagram(PACKET_BUFFER* packet, HeaderRecord head, const UINT8* options,
                            UINT32 options_length, UINT32 max_packet_size, FrameSink& sink) {
  const UINT32 head_length = kIp4HeaderLength + ((options_length + 3) & ~UINT32{3});
  const UINT32 length = packet->DataLength;
  UINT8 copied[kIp4MaxOptionsLength];
  if (head_length + length <= max_packet_size + kIp4HeaderLength) {
    UINT32 size = sizeof(copied);
    CopyOptionsForFragment(options, options_length, true, copied, &size);
    const EFI_STATUS status = PrependIpv4Header(packet, head, copied, size);
    return EFI_ERROR(status) ? status : sink.SendFrame(packet, true);
  }
  if (head_length > max_packet_size + kIp4HeaderLength) return EFI_BAD_BUFFER_SIZE;
  const UINT32 unit = (max_packet_size + kIp4HeaderLength - head_length) & ~UINT32{7};
  if (unit == 0) return EFI_BAD_BUFFER_SIZE;
  const UINT32 last = (length + unit - 1) / unit - 1;
  for (UINT32 k = last; k >= 1; --k) {
    const UINT32 offset = k * unit;
    PACKET_BUFFER* fragment = CutFragment(packet, offset, std::min(unit, length - offset));
    if (fragment == nullptr) return EFI_OUT_OF_RESOURCES;
    head.Fragment = static_cast<UINT16>(offset / 8 | (k < last ? kIp4MoreFragments : 0));
    UINT32 size = sizeof(copied);
    CopyOptionsForFragment(options, options_length, false, copied, &size);
    EFI_STATUS status = PrependIpv4Header(fragment, head, copied, size);
    if (!EFI_ERROR(status)) status = sink.SendFrame(fragment, false);
    if (EFI_ERROR(status)) {
      ReleasePacketBuffer(fragment);
      return status;
    }
  }
  TrimPacketBuffer(packet, length - unit, false);
  head.Fragment = kIp4MoreFragments;
  UINT32 size = sizeof(copied);
  CopyOptionsForFragment(options, options_length, true, copied, &size);
  const EFI_STATUS status = PrependIpv4Header(packet, head, copied, size);
  return EFI_ERROR(status) ? status : sink.SendFrame(packet, true);
}
