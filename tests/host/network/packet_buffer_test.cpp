// The packet library: views built over fragments, trimming, head room, copies and checksums.
#include "network/lib/packet_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/host/support/test_allocator.h"

namespace {

std::vector<UINT8> DataOf(const PACKET_BUFFER* buffer) {
  std::vector<UINT8> data(buffer->DataLength);
  EXPECT_EQ(CopyPacketBytes(buffer, 0, buffer->DataLength, data.data()), buffer->DataLength);
  return data;
}

std::vector<UINT8> Counting(size_t length, UINT8 first = 0) {
  std::vector<UINT8> bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

struct FreeCounter {
  int calls = 0;
  static void Routine(void* context) { ++static_cast<FreeCounter*>(context)->calls; }
};

TEST(PacketFromFragments, CopiesAHeaderSpreadOverSmallFragmentsIntoOneBlock) {
  auto a = Counting(10), b = Counting(10, 10), c = Counting(100, 20);
  PACKET_FRAGMENT fragments[] = {{10, a.data()}, {10, b.data()}, {100, c.data()}};
  FreeCounter freed;
  PACKET_BUFFER* packet = PacketFromFragments(fragments, 3, 0, 20, FreeCounter::Routine, &freed);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->OpCount, 2u);
  EXPECT_EQ(packet->Ops[0].DataLength, 20u);
  EXPECT_EQ(packet->Ops[1].DataStart, c.data());
  EXPECT_EQ(DataOf(packet), Counting(120));
  ReleasePacketBuffer(packet);
  EXPECT_EQ(freed.calls, 1);
}

TEST(PacketFromFragments, AHeaderEndingInsideAFragmentLeavesTheCallersEntryAsItWas) {
  auto a = Counting(8), b = Counting(40, 8);
  PACKET_FRAGMENT fragments[] = {{8, a.data()}, {40, b.data()}};
  PACKET_BUFFER* packet = PacketFromFragments(fragments, 2, 4, 20, [](void*) {}, nullptr);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(fragments[1].Bytes, b.data());
  EXPECT_EQ(fragments[1].Length, 40u);
  EXPECT_EQ(packet->Ops[0].DataStart - packet->Ops[0].RoomStart, 4);
  EXPECT_EQ(packet->Ops[1].DataLength, 28u);
  EXPECT_EQ(DataOf(packet), Counting(48));
  ReleasePacketBuffer(packet);
}

TEST(PacketFromFragments, OneShortFragmentIsViewedUnchanged) {
  auto a = Counting(12);
  PACKET_FRAGMENT fragments[] = {{12, a.data()}};
  FreeCounter freed;
  PACKET_BUFFER* packet = PacketFromFragments(fragments, 1, 0, 60, FreeCounter::Routine, &freed);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->OpCount, 1u);
  EXPECT_EQ(packet->Ops[0].DataStart, a.data());
  EXPECT_EQ(packet->Vector->Flags, 0u);
  ReleasePacketBuffer(packet);
  EXPECT_EQ(freed.calls, 1);
}

TEST(PacketFromFragments, AnyFailedAllocationLeavesNothingBehind) {
  auto a = Counting(8), b = Counting(40, 8);
  ForEachAllocationFailure(
      [&] {
        PACKET_FRAGMENT fragments[] = {{8, a.data()}, {40, b.data()}};
        PACKET_BUFFER* packet = PacketFromFragments(fragments, 2, 60, 20, [](void*) {}, nullptr);
        const bool made = packet != nullptr;
        EXPECT_EQ(fragments[1].Bytes, b.data());
        if (made) ReleasePacketBuffer(packet);
        return made;
      },
      [&](bool, bool) { EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u); });
}

// A buffer of an empty head-room view and two 8-byte views, over a private vector.
struct ThreeViews {
  std::vector<UINT8> room = std::vector<UINT8>(16);
  std::vector<UINT8> first = Counting(8), second = Counting(8, 8);
  PACKET_BUFFER* packet = nullptr;

  ThreeViews() {
    PACKET_FRAGMENT fragments[] = {{8, first.data()}, {8, second.data()}};
    packet = PacketFromFragments(fragments, 2, 0, 0, [](void*) {}, nullptr);
    // Put an empty head-room view in front, as the output path does.
    PACKET_BUFFER* framed = AllocatePacketBuffer(0, 3);
    framed->Vector = packet->Vector;
    ++framed->Vector->RefCount;
    UINT8* end = room.data() + room.size();
    framed->Ops[0] = {room.data(), end, end, end, 0};
    framed->Ops[1] = packet->Ops[0];
    framed->Ops[2] = packet->Ops[1];
    framed->DataLength = 16;
    ReleasePacketBuffer(packet);
    packet = framed;
  }
  ~ThreeViews() { ReleasePacketBuffer(packet); }
};

TEST(TrimPacketBuffer, FromTheHeadSkipsEmptyViewsAndCutsTheOneHoldingTheRest) {
  ThreeViews views;
  EXPECT_EQ(TrimPacketBuffer(views.packet, 12, true), 12u);
  EXPECT_EQ(views.packet->Ops[1].DataLength, 0u);
  EXPECT_EQ(views.packet->Ops[2].DataLength, 4u);
  EXPECT_EQ(DataOf(views.packet), Counting(4, 12));
  EXPECT_EQ(TrimPacketBuffer(views.packet, 100, false), 4u);
  EXPECT_EQ(views.packet->DataLength, 0u);
  EXPECT_EQ(TrimPacketBuffer(views.packet, 1, true), 0u);
}

TEST(ReservePacketSpace, AtTheHeadUsesTheEmptyViewInFrontWhenTheDataViewHasNoRoom) {
  ThreeViews views;
  UINT8* header = ReservePacketSpace(views.packet, 12, true);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header, views.room.data() + 4);
  EXPECT_EQ(views.packet->DataLength, 28u);
  EXPECT_EQ(ReservePacketSpace(views.packet, 5, true), nullptr);
  EXPECT_EQ(views.packet->DataLength, 28u);
}

TEST(PacketBuffer, ExportReportsBufferTooSmallAndByteAtFindsTheView) {
  ThreeViews views;
  PACKET_FRAGMENT out[2];
  UINT32 count = 1;
  EXPECT_EQ(ExportPacketFragments(views.packet, out, &count), EFI_BUFFER_TOO_SMALL);
  count = 2;
  ASSERT_EQ(ExportPacketFragments(views.packet, out, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[1].Bytes, views.second.data());
  UINT32 index = 0;
  EXPECT_EQ(PacketBufferByteAt(views.packet, 9, &index), views.second.data() + 1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(PacketBufferByteAt(views.packet, 16), nullptr);
}

TEST(PacketChecksum, ASplitPacketSumsLikeTheSameBytesHeldFlat) {
  const std::vector<UINT8> bytes = {0x45, 0x00, 0x01, 0x1C, 0xAB, 0xCD, 0x40, 0x11};
  for (UINT32 split = 1; split < bytes.size(); ++split) {
    std::vector<UINT8> head(bytes.begin(), bytes.begin() + split);
    std::vector<UINT8> tail(bytes.begin() + split, bytes.end());
    PACKET_FRAGMENT fragments[] = {{split, head.data()},
                                   {static_cast<UINT32>(tail.size()), tail.data()}};
    PACKET_BUFFER* packet = PacketFromFragments(fragments, 2, 0, 0, [](void*) {}, nullptr);
    EXPECT_EQ(PacketChecksum(packet), PacketBlockChecksum(bytes.data(), 8)) << "split " << split;
    ReleasePacketBuffer(packet);
  }
  // RFC 1071's example: 00 01 f2 03 f4 f5 f6 f7 sums to ddf2 (stored little-endian here).
  const UINT8 example[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(PacketBlockChecksum(example, 8), 0xF2DD);
  const UINT8 odd[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(PacketBlockChecksum(odd, 3), 0x0204);
}

TEST(PacketBuffer, CloneAndDuplicateKeepTheDataUntilTheLastHolderGoes) {
  FreeCounter freed;
  auto bytes = Counting(32);
  PACKET_FRAGMENT fragments[] = {{32, bytes.data()}};
  PACKET_BUFFER* packet = PacketFromFragments(fragments, 1, 0, 0, FreeCounter::Routine, &freed);
  packet->ProtocolScratch[5] = 0x5A;
  PACKET_BUFFER* clone = ClonePacketBuffer(packet);
  PACKET_BUFFER* copy = DuplicatePacketBuffer(packet, 60);
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(packet->Vector->RefCount, 2);
  ReleasePacketBuffer(packet);
  EXPECT_EQ(freed.calls, 0);
  EXPECT_EQ(DataOf(clone), bytes);
  ReleasePacketBuffer(clone);
  EXPECT_EQ(freed.calls, 1);
  EXPECT_EQ(DataOf(copy), bytes);
  EXPECT_EQ(copy->ProtocolScratch[5], 0x5A);
  EXPECT_NE(ReservePacketSpace(copy, 60, true), nullptr);
  ReleasePacketBuffer(copy);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(PacketQueue, CopiesAcrossBuffersAndFlushReleasesThem) {
  PACKET_QUEUE queue;
  InitPacketQueue(&queue);
  for (UINT8 start : {0, 10}) {
    PACKET_BUFFER* block = AllocatePacketBlock(10);
    auto data = Counting(10, start);
    std::copy(data.begin(), data.end(), ReservePacketSpace(block, 10, false));
    AppendPacketQueue(&queue, block);
  }
  EXPECT_EQ(queue.Count, 2u);
  EXPECT_EQ(queue.TotalBytes, 20u);
  std::vector<UINT8> out(25);
  EXPECT_EQ(CopyPacketQueue(&queue, 25, out.data()), 20u);
  out.resize(20);
  EXPECT_EQ(out, Counting(20));
  FlushPacketQueue(&queue);
  EXPECT_EQ(queue.Count, 0u);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(PacketFromBufferList, ReleasingTheResultReleasesTheWholeList) {
  auto* list = static_cast<ListNode*>(CurrentAllocator().Allocate(sizeof(ListNode)));
  InitListHead(list);
  for (UINT8 start : {0, 6}) {
    PACKET_BUFFER* block = AllocatePacketBlock(6);
    auto data = Counting(6, start);
    std::copy(data.begin(), data.end(), ReservePacketSpace(block, 6, false));
    AppendListNode(list, &block->Link);
  }
  PACKET_BUFFER* joined = PacketFromBufferList(list, 8, 0);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(DataOf(joined), Counting(12));
  ReleasePacketBuffer(joined);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

}  // namespace
