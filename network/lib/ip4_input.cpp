// Header checks and fragment reassembly of the IPv4 input path.
#include "network/lib/ip4_input.h"

#include <cstring>

#include "base/allocator.h"

namespace {

ReassemblyEntry* EntryOf(ListNode* link) { return reinterpret_cast<ReassemblyEntry*>(link); }

void FreeEntry(void* context) {
  auto* entry = static_cast<ReassemblyEntry*>(context);
  ReleasePacketList(&entry->Fragments);
  CurrentAllocator().Release(entry);
}

void Drop(PACKET_BUFFER* packet) { ReleasePacketBuffer(packet); }

// Cuts a fragment to the datagram range [start, end).
void TrimFragment(PACKET_BUFFER* packet, UINTN start, UINTN end) {
  RxPacketInfo& info = InfoOf(packet);
  if (info.Start < start) {
    TrimPacketBuffer(packet, static_cast<UINT32>(start - info.Start), true);
    info.Start = start;
  }
  if (info.End > end) {
    TrimPacketBuffer(packet, static_cast<UINT32>(info.End - end), false);
    info.End = end;
  }
  info.Length = info.End - info.Start;
}

ReassemblyEntry* FindOrMakeEntry(ReassemblyTable* table, const HeaderRecord& head) {
  const UINT32 bucket = (head.Destination + head.Source + head.Protocol +
                         (static_cast<UINT32>(head.Identification) << 16)) %
                        kReassemblyBuckets;
  ListNode* list = &table->Buckets[bucket];
  for (ListNode* node = list->Forward; node != list; node = node->Forward) {
    ReassemblyEntry* entry = EntryOf(node);
    if (entry->Destination == head.Destination && entry->Source == head.Source &&
        entry->Identification == head.Identification && entry->Protocol == head.Protocol) {
      return entry;
    }
  }
  auto* entry = static_cast<ReassemblyEntry*>(CurrentAllocator().Allocate(sizeof(ReassemblyEntry)));
  if (entry == nullptr) return nullptr;
  std::memset(entry, 0, sizeof(*entry));
  entry->Destination = head.Destination;
  entry->Source = head.Source;
  entry->Identification = head.Identification;
  entry->Protocol = head.Protocol;
  entry->Life = kReassemblyLife;
  InitListHead(&entry->Fragments);
  InsertListNodeBefore(list->Forward, &entry->Link);
  return entry;
}

// Builds the whole datagram over the fragments of a complete entry, which it then owns.
PACKET_BUFFER* JoinFragments(ReassemblyEntry* entry) {
  UINT32 views = 0;
  for (ListNode* node = entry->Fragments.Forward; node != &entry->Fragments; node = node->Forward) {
    const PACKET_BUFFER* fragment = PacketOfLink(node);
    for (UINT32 i = 0; i < fragment->OpCount; ++i) views += fragment->Ops[i].DataLength ? 1 : 0;
  }
  auto* table =
      static_cast<PACKET_FRAGMENT*>(CurrentAllocator().Allocate(sizeof(PACKET_FRAGMENT) * views));
  if (table == nullptr) return nullptr;
  UINT32 filled = 0;
  for (ListNode* node = entry->Fragments.Forward; node != &entry->Fragments; node = node->Forward) {
    PACKET_BUFFER* fragment = PacketOfLink(node);
    UINT32 count = views - filled;
    ExportPacketFragments(fragment, table + filled, &count);
    filled += count;
  }
  PACKET_BUFFER* whole = PacketFromFragments(table, views, 0, 0, FreeEntry, entry);
  CurrentAllocator().Release(table);
  if (whole == nullptr) return nullptr;
  whole->NetHeader = entry->Head;
  RxPacketInfo& info = InfoOf(whole);
  info = entry->Info;
  info.Start = 0;
  info.End = info.Length = entry->TotalLength;
  return whole;
}

// Files a fragment; returns the whole datagram once the last piece is in, else null.
PACKET_BUFFER* Reassemble(ReassemblyTable* table, PACKET_BUFFER* packet, const HeaderRecord& head) {
  ReassemblyEntry* entry = FindOrMakeEntry(table, head);
  if (entry == nullptr) {
    Drop(packet);
    return nullptr;
  }
  RxPacketInfo& info = InfoOf(packet);

  ListNode* next = entry->Fragments.Forward;
  while (next != &entry->Fragments && InfoOf(PacketOfLink(next)).Start <= info.Start) {
    next = next->Forward;
  }
  if (ListNode* previous = next->Back; previous != &entry->Fragments) {
    const RxPacketInfo& before = InfoOf(PacketOfLink(previous));
    if (info.Start < before.End) {
      if (info.End <= before.End) {
        Drop(packet);
        return nullptr;
      }
      TrimFragment(packet, before.End, info.End);
    }
  }
  InsertListNodeBefore(next, &packet->Link);

  while (next != &entry->Fragments) {
    PACKET_BUFFER* neighbour = PacketOfLink(next);
    const RxPacketInfo& after = InfoOf(neighbour);
    if (after.End <= info.End) {
      next = UnlinkListNode(next);
      InitListHead(&neighbour->Link);
      entry->CurrentLength -= after.Length;
      ReleasePacketBuffer(neighbour);
      continue;
    }
    if (after.Start < info.End) {
      if (after.Start == info.Start) {
        UnlinkListNode(&packet->Link);
        InitListHead(&packet->Link);
        Drop(packet);
        return nullptr;
      }
      TrimFragment(packet, info.Start, after.Start);
    }
    break;
  }

  entry->CurrentLength += info.Length;
  if (info.Start == 0) {
    entry->Head = packet->NetHeader;
    entry->Info = info;
  }
  if ((head.Fragment & kIp4MoreFragments) == 0 && entry->TotalLength == 0) {
    entry->TotalLength = info.End;
  }
  if (entry->TotalLength == 0 || entry->CurrentLength < entry->TotalLength) return nullptr;

  UnlinkListNode(&entry->Link);
  const ListNode* last = entry->Fragments.Back;
  if (entry->Head != nullptr &&
      InfoOf(PacketOfLink(const_cast<ListNode*>(last))).End == entry->TotalLength) {
    if (PACKET_BUFFER* whole = JoinFragments(entry); whole != nullptr) return whole;
  }
  FreeEntry(entry);
  return nullptr;
}

}  // namespace

void InitReassemblyTable(ReassemblyTable* table) {
  for (ListNode& bucket : table->Buckets) InitListHead(&bucket);
}

void CleanReassemblyTable(ReassemblyTable* table) {
  for (ListNode& bucket : table->Buckets) {
    while (!IsEmptyList(&bucket)) {
      ListNode* node = FirstListNode(&bucket);
      UnlinkListNode(node);
      FreeEntry(EntryOf(node));
    }
  }
}

void AgeReassemblyTable(ReassemblyTable* table) {
  for (ListNode& bucket : table->Buckets) {
    for (ListNode* node = bucket.Forward; node != &bucket;) {
      ReassemblyEntry* entry = EntryOf(node);
      node = node->Forward;
      if (entry->Life > 0 && --entry->Life == 0) {
        UnlinkListNode(&entry->Link);
        FreeEntry(entry);
      }
    }
  }
}

EFI_STATUS CheckReceivedDatagram(ReassemblyTable* table, PACKET_BUFFER** packet, UINTN link_flags,
                                 CastClassifier classify, void* context,
                                 ReceivedDatagram* datagram) {
  PACKET_BUFFER* received = *packet;
  *packet = nullptr;
  UINT32 index = 0;
  UINT8* bytes = PacketBufferByteAt(received, 0, &index);
  // The link layer hands the whole header in its first view (up to 60 bytes are copied there).
  if (bytes == nullptr || received->DataLength < kIp4HeaderLength ||
      received->Ops[index].DataLength < kIp4HeaderLength) {
    Drop(received);
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_HEADER header;
  std::memcpy(&header, bytes, sizeof(header));
  const HeaderRecord head = HeaderRecordOf(header);
  const UINT32 header_length = header.HeaderLength() * 4u;
  if (received->DataLength > head.TotalLength) {
    TrimPacketBuffer(received, received->DataLength - head.TotalLength, false);
  }
  if (header.Version() != 4 || header.HeaderLength() < 5 || head.TotalLength < header_length ||
      head.TotalLength != received->DataLength || received->Ops[index].DataLength < header_length ||
      (header.Checksum != 0 && PacketBlockChecksum(bytes, header_length) != 0xFFFF)) {
    Drop(received);
    return EFI_INVALID_PARAMETER;
  }

  received->NetHeader = bytes;
  RxPacketInfo& info = InfoOf(received);
  info = {};
  info.LinkFlags = link_flags;
  info.CastType = classify(context, head.Source, head.Destination);
  info.Start = static_cast<UINTN>(head.Fragment & kIp4FragmentOffsetMask) * 8;
  info.Length = head.TotalLength - header_length;
  info.End = info.Start + info.Length;
  info.Status = EFI_SUCCESS;
  datagram->head = head;
  datagram->options = bytes + kIp4HeaderLength;
  datagram->options_length = header_length - kIp4HeaderLength;
  if (datagram->options_length == 0) datagram->options = nullptr;

  if (info.End > 0xFFFF || info.CastType == kNotForUs ||
      (datagram->options_length > 0 &&
       !ValidateOptions(datagram->options, datagram->options_length, true))) {
    Drop(received);
    return EFI_INVALID_PARAMETER;
  }
  TrimPacketBuffer(received, header_length, true);

  const bool more = (head.Fragment & kIp4MoreFragments) != 0;
  if (!more && info.Start == 0) {
    *packet = received;
    return EFI_SUCCESS;
  }
  if ((head.Fragment & kIp4DontFragment) != 0 || (more && info.Length % 8 != 0)) {
    Drop(received);
    return EFI_INVALID_PARAMETER;
  }
  PACKET_BUFFER* whole = Reassemble(table, received, head);
  if (whole == nullptr) return EFI_INVALID_PARAMETER;
  // The header that describes the whole datagram is the first fragment's.
  EFI_IP4_HEADER first;
  std::memcpy(&first, whole->NetHeader, sizeof(first));
  datagram->head = HeaderRecordOf(first);
  datagram->options_length = first.HeaderLength() * 4u - kIp4HeaderLength;
  datagram->options = datagram->options_length > 0 ? whole->NetHeader + kIp4HeaderLength : nullptr;
  *packet = whole;
  return EFI_SUCCESS;
}
