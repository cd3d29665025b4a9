// The checks every received IPv4 datagram passes, and the reassembly of fragmented ones. A
// received packet carries its RxPacketInfo in ProtocolScratch; its header stays in network order
// in head room, where NetHeader points.
#pragma once

#include "network/lib/ip4_header.h"
#include "network/lib/packet_buffer.h"

inline constexpr UINT32 kLinkBroadcast = 0x1;
inline constexpr UINT32 kLinkMulticast = 0x2;
inline constexpr UINT32 kLinkPromiscuous = 0x4;

// What a datagram's destination is to this host.
enum CastType : UINTN {
  kNotForUs = 0,
  kPromiscuous = 1,
  kLocalHost = 2,
  kMulticast = 3,
  kLimitedBroadcast = 4,
  kSubnetBroadcast = 5,
  kNetBroadcast = 6,
};

struct RxPacketInfo {
  UINTN LinkFlags;
  UINTN CastType;
  UINTN Start;   // the fragment's first byte within the datagram's payload
  UINTN End;     // one past its last
  UINTN Length;  // its payload length
  UINT32 Life;   // seconds left while queued for an instance
  EFI_STATUS Status;
};
static_assert(sizeof(RxPacketInfo) <= kProtocolScratchSize);

inline RxPacketInfo& InfoOf(PACKET_BUFFER* packet) {
  return *reinterpret_cast<RxPacketInfo*>(packet->ProtocolScratch);
}

inline constexpr UINT32 kReassemblyBuckets = 31;
inline constexpr UINTN kReassemblyLife = 120;  // seconds

struct ReassemblyEntry {
  ListNode Link;
  UINT32 Destination;
  UINT32 Source;
  UINT16 Identification;
  UINT8 Protocol;
  UINTN TotalLength;  // 0 until the last fragment is seen
  UINTN CurrentLength;
  ListNode Fragments;  // ordered by Start
  UINT8* Head;         // the header of the fragment at offset 0
  RxPacketInfo Info;
  UINTN Life;
};

struct ReassemblyTable {
  ListNode Buckets[kReassemblyBuckets];
};

void InitReassemblyTable(ReassemblyTable* table);
// Frees every entry with its fragments.
void CleanReassemblyTable(ReassemblyTable* table);
// One second passes: entries whose life ends are freed.
void AgeReassemblyTable(ReassemblyTable* table);

// Tells what the destination of a datagram from `source` is to the host.
using CastClassifier = CastType (*)(void* context, UINT32 source, UINT32 destination);

struct ReceivedDatagram {
  HeaderRecord head;  // host order
  const UINT8* options;
  UINT32 options_length;
};

// Checks the header, trims it and any link padding off the data and reassembles fragments. On
// success `*packet` is a whole datagram (a new packet when it was reassembled). On failure the
// packet was dropped or kept for reassembly, and `*packet` is null.
EFI_STATUS CheckReceivedDatagram(ReassemblyTable* table, PACKET_BUFFER** packet, UINTN link_flags,
                                 CastClassifier classify, void* context,
                                 ReceivedDatagram* datagram);
