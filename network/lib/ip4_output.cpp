// Fragmentation of outgoing IPv4 datagrams.
#include "network/lib/ip4_output.h"

#include <algorithm>
#include <cstring>

#include "base/allocator.h"
#include "base/vector.h"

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
  const UINT32 count = (length + unit - 1) / unit;
  // Every fragment, the first too, is a view of its own, sent in the order of its offset: a peer
  // that must be spoken to (QEMU's user network) fails when a datagram's last fragment comes
  // before the others. The caller's packet stays as it is.
  Vector<PACKET_BUFFER*> fragments;
  if (!fragments.Reserve(count)) return EFI_OUT_OF_RESOURCES;
  auto discard = [&](EFI_STATUS status) {
    for (PACKET_BUFFER* fragment : fragments) {
      if (fragment != nullptr) ReleasePacketBuffer(fragment);
    }
    return status;
  };
  for (UINT32 k = 0; k < count; ++k) {
    const UINT32 offset = k * unit;
    PACKET_BUFFER* fragment = CutFragment(packet, offset, std::min(unit, length - offset));
    if (fragment == nullptr) return discard(EFI_OUT_OF_RESOURCES);
    (void)fragments.Append(fragment);
    head.Fragment = static_cast<UINT16>(offset / 8 | (k + 1 < count ? kIp4MoreFragments : 0));
    UINT32 size = sizeof(copied);
    CopyOptionsForFragment(options, options_length, k == 0, copied, &size);
    if (EFI_ERROR(PrependIpv4Header(fragment, head, copied, size))) {
      return discard(EFI_OUT_OF_RESOURCES);
    }
  }
  for (PACKET_BUFFER*& fragment : fragments) {
    const EFI_STATUS status = sink.SendFrame(fragment, false);
    if (EFI_ERROR(status)) return discard(status);
    fragment = nullptr;
  }
  return EFI_SUCCESS;
}
