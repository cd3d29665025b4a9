// The packet library: buffers of views over shared vectors, and the queue of them.
#include "network/lib/packet_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/allocator.h"

namespace {

void* AllocateZeroed(size_t size) {
  void* memory = CurrentAllocator().Allocate(size);
  if (memory != nullptr) std::memset(memory, 0, size);
  return memory;
}

void Free(void* memory) {
  if (memory != nullptr) CurrentAllocator().Release(memory);
}

size_t VectorSize(UINT32 block_count) {
  return sizeof(PACKET_VECTOR) + sizeof(PACKET_FRAGMENT) * (block_count > 1 ? block_count - 1 : 0);
}

size_t BufferSize(UINT32 op_count) {
  return sizeof(PACKET_BUFFER) + sizeof(PACKET_BLOCK_OP) * (op_count > 1 ? op_count - 1 : 0);
}

// The view that holds the byte at `offset`, and that byte's place in it.
struct ViewPosition {
  UINT32 index;
  UINT32 skip;
};

ViewPosition FindView(const PACKET_BUFFER* buffer, UINT32 offset) {
  UINT32 start = 0;
  for (UINT32 i = 0; i < buffer->OpCount; ++i) {
    const UINT32 length = buffer->Ops[i].DataLength;
    if (length == 0) continue;
    if (offset < start + length) return {i, offset - start};
    start += length;
  }
  return {buffer->OpCount, 0};
}

void FreeBufferList(void* list) {
  auto* head = static_cast<ListNode*>(list);
  ReleasePacketList(head);
  Free(head);
}

}  // namespace

PACKET_BUFFER* AllocatePacketBuffer(UINT32 block_count, UINT32 op_count) {
  auto* buffer = static_cast<PACKET_BUFFER*>(AllocateZeroed(BufferSize(op_count)));
  if (buffer == nullptr) return nullptr;
  buffer->Signature = kPacketBufferSignature;
  buffer->RefCount = 1;
  InitListHead(&buffer->Link);
  buffer->OpCount = op_count;
  if (block_count > 0) {
    auto* vector = static_cast<PACKET_VECTOR*>(AllocateZeroed(VectorSize(block_count)));
    if (vector == nullptr) {
      Free(buffer);
      return nullptr;
    }
    vector->Signature = kPacketVectorSignature;
    vector->RefCount = 1;
    vector->BlockCount = block_count;
    buffer->Vector = vector;
  }
  return buffer;
}

PACKET_BUFFER* AllocatePacketBlock(UINT32 length) {
  PACKET_BUFFER* buffer = AllocatePacketBuffer(1, 1);
  if (buffer == nullptr) return nullptr;
  auto* bytes = static_cast<UINT8*>(CurrentAllocator().Allocate(length == 0 ? 1 : length));
  if (bytes == nullptr) {
    Free(buffer->Vector);
    Free(buffer);
    return nullptr;
  }
  buffer->Vector->Length = length;
  buffer->Vector->Blocks[0] = {length, bytes};
  buffer->Ops[0] = {bytes, bytes + length, bytes, bytes, 0};
  return buffer;
}

PACKET_BUFFER* PacketFromFragments(PACKET_FRAGMENT* fragments, UINT32 count, UINT32 head_space,
                                   UINT32 head_length, PacketFreeRoutine free_routine,
                                   void* free_context) {
  if (count == 0) return nullptr;
  if (fragments[0].Length >= head_length || count == 1) head_length = 0;

  UINT8* first_block = nullptr;
  UINT32 copied = 0;
  UINT32 next = 0;  // the first fragment not wholly copied
  UINT32 advanced = count;
  PACKET_FRAGMENT saved{};
  if (head_space != 0 || head_length != 0) {
    first_block = static_cast<UINT8*>(CurrentAllocator().Allocate(head_space + head_length));
    if (first_block == nullptr) return nullptr;
    while (copied < head_length && next < count) {
      const UINT32 wanted = head_length - copied;
      if (fragments[next].Length <= wanted) {
        std::memcpy(first_block + head_space + copied, fragments[next].Bytes,
                    fragments[next].Length);
        copied += fragments[next].Length;
        ++next;
        continue;
      }
      std::memcpy(first_block + head_space + copied, fragments[next].Bytes, wanted);
      copied += wanted;
      saved = fragments[next];
      advanced = next;
      fragments[next].Bytes += wanted;
      fragments[next].Length -= wanted;
    }
  }

  const UINT32 first = first_block != nullptr ? 1 : 0;
  const UINT32 blocks = first + (count - next);
  PACKET_BUFFER* buffer = AllocatePacketBuffer(blocks, blocks);
  if (buffer == nullptr) {
    if (advanced < count) fragments[advanced] = saved;
    Free(first_block);
    return nullptr;
  }
  PACKET_VECTOR* vector = buffer->Vector;
  vector->FreeRoutine = free_routine;
  vector->FreeContext = free_context;
  vector->Flags = first != 0 ? kOwnsFirstBlock : 0;

  UINT32 total = copied;
  if (first_block != nullptr) {
    vector->Blocks[0] = {copied + head_space, first_block};
    buffer->Ops[0] = {first_block, first_block + head_space + copied, first_block + head_space,
                      first_block + head_space + copied, copied};
  }
  for (UINT32 i = next, slot = first; i < count; ++i, ++slot) {
    const PACKET_FRAGMENT& fragment = fragments[i];
    vector->Blocks[slot] = fragment;
    buffer->Ops[slot] = {fragment.Bytes, fragment.Bytes + fragment.Length, fragment.Bytes,
                         fragment.Bytes + fragment.Length, fragment.Length};
    total += fragment.Length;
  }
  buffer->DataLength = total;
  vector->Length = total + head_space;
  if (advanced < count) fragments[advanced] = saved;
  return buffer;
}

PACKET_BUFFER* PacketFromBufferList(ListNode* list, UINT32 head_space, UINT32 head_length) {
  UINT32 views = 0;
  for (ListNode* node = FirstListNode(list); node != list; node = node->Forward) {
    const PACKET_BUFFER* member = PacketOfLink(node);
    for (UINT32 i = 0; i < member->OpCount; ++i) views += member->Ops[i].DataLength != 0 ? 1 : 0;
  }
  if (views == 0) return nullptr;
  auto* table =
      static_cast<PACKET_FRAGMENT*>(CurrentAllocator().Allocate(sizeof(PACKET_FRAGMENT) * views));
  if (table == nullptr) return nullptr;
  UINT32 filled = 0;
  for (ListNode* node = FirstListNode(list); node != list; node = node->Forward) {
    const PACKET_BUFFER* member = PacketOfLink(node);
    for (UINT32 i = 0; i < member->OpCount; ++i) {
      if (member->Ops[i].DataLength != 0) {
        table[filled++] = {member->Ops[i].DataLength, member->Ops[i].DataStart};
      }
    }
  }
  PACKET_BUFFER* buffer =
      PacketFromFragments(table, views, head_space, head_length, FreeBufferList, list);
  Free(table);
  return buffer;
}

void ReleasePacketVector(PACKET_VECTOR* vector) {
  if (--vector->RefCount > 0) return;
  if (vector->FreeRoutine != nullptr) {
    if ((vector->Flags & kOwnsFirstBlock) != 0) Free(vector->Blocks[0].Bytes);
    vector->FreeRoutine(vector->FreeContext);
  } else {
    for (UINT32 i = 0; i < vector->BlockCount; ++i) Free(vector->Blocks[i].Bytes);
  }
  Free(vector);
}

void ReleasePacketBuffer(PACKET_BUFFER* buffer) {
  if (--buffer->RefCount > 0) return;
  if (buffer->Vector != nullptr) ReleasePacketVector(buffer->Vector);
  Free(buffer);
}

void DiscardPacketBuffer(PACKET_BUFFER* buffer) {
  if (--buffer->RefCount > 0) return;
  PACKET_VECTOR* vector = buffer->Vector;
  if (vector != nullptr && vector->FreeRoutine != nullptr && vector->RefCount == 1) {
    if ((vector->Flags & kOwnsFirstBlock) != 0) Free(vector->Blocks[0].Bytes);
    Free(vector);
  } else if (vector != nullptr) {
    ReleasePacketVector(vector);
  }
  Free(buffer);
}

void ReleasePacketList(ListNode* list) {
  while (!IsEmptyList(list)) {
    ListNode* node = FirstListNode(list);
    UnlinkListNode(node);
    InitListHead(node);
    ReleasePacketBuffer(PacketOfLink(node));
  }
}

UINT8* PacketBufferByteAt(PACKET_BUFFER* buffer, UINT32 offset, UINT32* index) {
  if (offset >= buffer->DataLength) return nullptr;
  const ViewPosition position = FindView(buffer, offset);
  if (position.index >= buffer->OpCount) return nullptr;
  if (index != nullptr) *index = position.index;
  return buffer->Ops[position.index].DataStart + position.skip;
}

EFI_STATUS ExportPacketFragments(const PACKET_BUFFER* buffer, PACKET_FRAGMENT* fragments,
                                 UINT32* count) {
  UINT32 written = 0;
  for (UINT32 i = 0; i < buffer->OpCount; ++i) {
    if (buffer->Ops[i].DataLength == 0) continue;
    if (written == *count) return EFI_BUFFER_TOO_SMALL;
    fragments[written++] = {buffer->Ops[i].DataLength, buffer->Ops[i].DataStart};
  }
  *count = written;
  return EFI_SUCCESS;
}

UINT32 TrimPacketBuffer(PACKET_BUFFER* buffer, UINT32 length, bool from_head) {
  length = std::min(length, buffer->DataLength);
  if (length == 0) return 0;
  buffer->DataLength -= length;
  UINT32 rest = length;
  for (UINT32 step = 0; step < buffer->OpCount && rest > 0; ++step) {
    PACKET_BLOCK_OP& op = buffer->Ops[from_head ? step : buffer->OpCount - 1 - step];
    if (op.DataLength == 0) continue;
    if (op.DataLength <= rest) {
      rest -= op.DataLength;
      if (from_head) {
        op.DataStart = op.DataEnd;
      } else {
        op.DataEnd = op.DataStart;
      }
      op.DataLength = 0;
      continue;
    }
    if (from_head) {
      op.DataStart += rest;
    } else {
      op.DataEnd -= rest;
    }
    op.DataLength -= rest;
    rest = 0;
  }
  return length;
}

UINT8* ReservePacketSpace(PACKET_BUFFER* buffer, UINT32 length, bool from_head) {
  if (buffer->OpCount == 0) return nullptr;
  if (from_head) {
    UINT32 index = 0;
    if (buffer->DataLength != 0) index = FindView(buffer, 0).index;
    if (index > 0 &&
        static_cast<UINT32>(buffer->Ops[index].DataStart - buffer->Ops[index].RoomStart) < length) {
      --index;
    }
    PACKET_BLOCK_OP& op = buffer->Ops[index];
    if (static_cast<UINT32>(op.DataStart - op.RoomStart) < length) return nullptr;
    op.DataStart -= length;
    op.DataLength += length;
    buffer->DataLength += length;
    return op.DataStart;
  }
  UINT32 index = 0;
  if (buffer->DataLength != 0) index = FindView(buffer, buffer->DataLength - 1).index;
  if (static_cast<UINT32>(buffer->Ops[index].RoomEnd - buffer->Ops[index].DataEnd) < length &&
      index + 1 < buffer->OpCount) {
    ++index;
  }
  PACKET_BLOCK_OP& op = buffer->Ops[index];
  if (static_cast<UINT32>(op.RoomEnd - op.DataEnd) < length) return nullptr;
  UINT8* old_end = op.DataEnd;
  op.DataEnd += length;
  op.DataLength += length;
  buffer->DataLength += length;
  return old_end;
}

UINT32 CopyPacketBytes(const PACKET_BUFFER* buffer, UINT32 offset, UINT32 length,
                       UINT8* destination) {
  if (length == 0 || offset >= buffer->DataLength) return 0;
  length = std::min(length, buffer->DataLength - offset);
  ViewPosition position = FindView(buffer, offset);
  UINT32 copied = 0;
  for (UINT32 i = position.index; i < buffer->OpCount && copied < length; ++i) {
    const PACKET_BLOCK_OP& op = buffer->Ops[i];
    if (op.DataLength == 0) continue;
    const UINT32 skip = i == position.index ? position.skip : 0;
    const UINT32 piece = std::min(op.DataLength - skip, length - copied);
    std::memcpy(destination + copied, op.DataStart + skip, piece);
    copied += piece;
  }
  return copied;
}

PACKET_BUFFER* ClonePacketBuffer(const PACKET_BUFFER* buffer) {
  PACKET_BUFFER* clone = AllocatePacketBuffer(0, buffer->OpCount);
  if (clone == nullptr) return nullptr;
  clone->NetHeader = buffer->NetHeader;
  clone->TransportHeader = buffer->TransportHeader;
  clone->LinkHeader = buffer->LinkHeader;
  std::memcpy(clone->ProtocolScratch, buffer->ProtocolScratch, kProtocolScratchSize);
  clone->Vector = buffer->Vector;
  ++clone->Vector->RefCount;
  clone->DataLength = buffer->DataLength;
  std::copy_n(buffer->Ops, buffer->OpCount, clone->Ops);
  return clone;
}

PACKET_BUFFER* DuplicatePacketBuffer(const PACKET_BUFFER* buffer, UINT32 head_space) {
  PACKET_BUFFER* copy = AllocatePacketBlock(buffer->DataLength + head_space);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy->ProtocolScratch, buffer->ProtocolScratch, kProtocolScratchSize);
  copy->Ops[0].DataStart += head_space;
  copy->Ops[0].DataEnd += head_space;
  UINT8* data = ReservePacketSpace(copy, buffer->DataLength, false);
  CopyPacketBytes(buffer, 0, buffer->DataLength, data);
  return copy;
}

void InitPacketQueue(PACKET_QUEUE* queue) {
  queue->Signature = kPacketQueueSignature;
  queue->RefCount = 1;
  InitListHead(&queue->Link);
  InitListHead(&queue->Buffers);
  queue->TotalBytes = 0;
  queue->Count = 0;
}

void AppendPacketQueue(PACKET_QUEUE* queue, PACKET_BUFFER* buffer) {
  AppendListNode(&queue->Buffers, &buffer->Link);
  ++queue->Count;
  queue->TotalBytes += buffer->DataLength;
}

void FlushPacketQueue(PACKET_QUEUE* queue) {
  ReleasePacketList(&queue->Buffers);
  queue->TotalBytes = 0;
  queue->Count = 0;
}

UINT32 CopyPacketQueue(const PACKET_QUEUE* queue, UINT32 length, UINT8* destination) {
  length = std::min(length, queue->TotalBytes);
  UINT32 copied = 0;
  for (ListNode* node = queue->Buffers.Forward; node != &queue->Buffers && copied < length;
       node = node->Forward) {
    copied += CopyPacketBytes(PacketOfLink(node), 0, length - copied, destination + copied);
  }
  return copied;
}

UINT16 PacketBlockChecksum(const UINT8* bytes, UINT32 length) {
  UINT64 sum = 0;
  UINT32 i = 0;
  for (; i + 1 < length; i += 2) sum += static_cast<UINT16>(bytes[i] | bytes[i + 1] << 8);
  if (i < length) sum += bytes[i];  // the last byte and a zero byte, in network order
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<UINT16>(sum);
}

UINT16 PacketChecksum(const PACKET_BUFFER* buffer) {
  UINT32 sum = 0;
  UINT32 offset = 0;
  for (UINT32 i = 0; i < buffer->OpCount; ++i) {
    const PACKET_BLOCK_OP& op = buffer->Ops[i];
    if (op.DataLength == 0) continue;
    UINT16 block = PacketBlockChecksum(op.DataStart, op.DataLength);
    if ((offset & 1) != 0) block = static_cast<UINT16>((block << 8) | (block >> 8));
    sum += block;
    sum = (sum & 0xFFFF) + (sum >> 16);
    offset += op.DataLength;
  }
  return static_cast<UINT16>(sum);
}
