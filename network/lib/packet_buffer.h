// Packets that hold network data without copying it. A PACKET_BUFFER is a list of views onto the
// blocks of a shared PACKET_VECTOR: a received frame is viewed where the link layer left it,
// headers are written into head room reserved up front, and fragments are cut out of a packet by
// copying views. Nothing here takes a lock; callers serialise by task priority.
#pragma once

#include <cstddef>

#include "base/list.h"
#include "uefi/base_types.h"

inline constexpr UINT32 kPacketVectorSignature = 0x6365766E;  // "nvec"
inline constexpr UINT32 kPacketBufferSignature = 0x6675626E;  // "nbuf"
inline constexpr UINT32 kPacketQueueSignature = 0x7571626E;   // "nbqu"

inline constexpr UINT32 kProtocolScratchSize = 64;

struct PACKET_FRAGMENT {
  UINT32 Length;
  UINT8* Bytes;
};

// Gives the blocks of a vector back to whoever lent them.
using PacketFreeRoutine = void (*)(void* context);

// Block 0 was allocated by the library although the other blocks belong to a FreeRoutine.
inline constexpr UINT32 kOwnsFirstBlock = 0x1;

struct PACKET_VECTOR {
  UINT32 Signature;
  INTN RefCount;
  PacketFreeRoutine FreeRoutine;
  void* FreeContext;
  UINT32 Flags;
  UINT32 Length;  // every block's bytes, head room included
  UINT32 BlockCount;
  PACKET_FRAGMENT Blocks[1];
};

// One view onto one block: RoomStart <= DataStart <= DataEnd <= RoomEnd.
struct PACKET_BLOCK_OP {
  UINT8* RoomStart;
  UINT8* RoomEnd;
  UINT8* DataStart;
  UINT8* DataEnd;
  UINT32 DataLength;
};

struct PACKET_BUFFER {
  UINT32 Signature;
  INTN RefCount;
  ListNode Link;  // fragment lists, queues, receive lists
  UINT8* NetHeader;
  UINT8* TransportHeader;
  UINT8* LinkHeader;
  UINT8 ProtocolScratch[kProtocolScratchSize];
  PACKET_VECTOR* Vector;
  UINT32 OpCount;
  UINT32 DataLength;  // the sum of the views' lengths
  PACKET_BLOCK_OP Ops[1];
};

struct PACKET_QUEUE {
  UINT32 Signature;
  INTN RefCount;
  ListNode Link;
  ListNode Buffers;  // PACKET_BUFFERs linked through their Link
  UINT32 TotalBytes;
  UINT32 Count;
};

// The buffer whose Link is `link`.
inline PACKET_BUFFER* PacketOfLink(ListNode* link) {
  return reinterpret_cast<PACKET_BUFFER*>(reinterpret_cast<UINT8*>(link) -
                                          offsetof(PACKET_BUFFER, Link));
}

// A zeroed buffer with room for `op_count` views and, when `block_count` is not 0, a zeroed
// vector with room for that many blocks. Null when memory is short.
PACKET_BUFFER* AllocatePacketBuffer(UINT32 block_count, UINT32 op_count);

// A buffer over one new block of `length` bytes (not zeroed) with all of it as tail room.
PACKET_BUFFER* AllocatePacketBlock(UINT32 length);

// A buffer that views the caller's fragments. With `head_length`, that many bytes of the front
// are first copied into a new block behind `head_space` bytes of head room, so the header can be
// read in one piece; `free_routine` gives the fragments back when the last view goes.
PACKET_BUFFER* PacketFromFragments(PACKET_FRAGMENT* fragments, UINT32 count, UINT32 head_space,
                                   UINT32 head_length, PacketFreeRoutine free_routine,
                                   void* free_context);

// One buffer that views the data of every buffer of `list`; releasing it releases the whole list
// and frees `list` itself, which must be pool memory of the current allocator.
PACKET_BUFFER* PacketFromBufferList(ListNode* list, UINT32 head_space, UINT32 head_length);

void ReleasePacketBuffer(PACKET_BUFFER* buffer);
// Drops one reference like ReleasePacketBuffer, but with the last one a lender's blocks are not
// given back: for a packet whose data another packet, built over the same blocks, carries on.
void DiscardPacketBuffer(PACKET_BUFFER* buffer);
// Drops one reference of a vector, freeing it and its blocks with the last.
void ReleasePacketVector(PACKET_VECTOR* vector);
void ReleasePacketList(ListNode* list);

// The byte at `offset` and the index of the view that holds it; null past the data.
UINT8* PacketBufferByteAt(PACKET_BUFFER* buffer, UINT32 offset, UINT32* index = nullptr);

// One fragment per non-empty view; EFI_BUFFER_TOO_SMALL when `*count` entries do not suffice.
EFI_STATUS ExportPacketFragments(const PACKET_BUFFER* buffer, PACKET_FRAGMENT* fragments,
                                 UINT32* count);

// Removes up to `length` bytes from the head or the tail; returns how many went.
UINT32 TrimPacketBuffer(PACKET_BUFFER* buffer, UINT32 length, bool from_head);

// Grows the data into existing room at the head or the tail and returns the new bytes; null,
// with nothing changed, when the view lacks the room.
UINT8* ReservePacketSpace(PACKET_BUFFER* buffer, UINT32 length, bool from_head);

// Copies up to `length` bytes from `offset`; returns how many were copied.
UINT32 CopyPacketBytes(const PACKET_BUFFER* buffer, UINT32 offset, UINT32 length,
                       UINT8* destination);

// A second buffer over the same vector with the same views.
PACKET_BUFFER* ClonePacketBuffer(const PACKET_BUFFER* buffer);

// A private flat copy of the data behind `head_space` bytes of head room.
PACKET_BUFFER* DuplicatePacketBuffer(const PACKET_BUFFER* buffer, UINT32 head_space);

void InitPacketQueue(PACKET_QUEUE* queue);
void AppendPacketQueue(PACKET_QUEUE* queue, PACKET_BUFFER* buffer);
void FlushPacketQueue(PACKET_QUEUE* queue);
UINT32 CopyPacketQueue(const PACKET_QUEUE* queue, UINT32 length, UINT8* destination);

// RFC 1071 sums, not complemented: callers complement what they write.
UINT16 PacketBlockChecksum(const UINT8* bytes, UINT32 length);
UINT16 PacketChecksum(const PACKET_BUFFER* buffer);
