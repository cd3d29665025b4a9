// Fragmentation of outgoing datagrams: frame order, offsets, options per fragment, and that the
// receive path puts the frames back together into the datagram that was sent.
#include "network/lib/ip4_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "network/lib/ip4_input.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr UINT32 kHost = 0x0A000005, kPeer = 0x0A000002;

struct Recorder final : FrameSink {
  std::vector<std::vector<UINT8>> frames;
  std::vector<bool> whole;
  int fail_at = -1;

  EFI_STATUS SendFrame(PACKET_BUFFER* frame, bool is_whole) override {
    if (static_cast<int>(frames.size()) == fail_at) return EFI_DEVICE_ERROR;
    std::vector<UINT8> bytes(frame->DataLength);
    CopyPacketBytes(frame, 0, frame->DataLength, bytes.data());
    frames.push_back(bytes);
    whole.push_back(is_whole);
    if (!is_whole) ReleasePacketBuffer(frame);
    return EFI_SUCCESS;
  }
};

// A payload behind 60 bytes of head room, as Transmit wraps it.
PACKET_BUFFER* Payload(const std::vector<UINT8>& data) {
  PACKET_BUFFER* packet = AllocatePacketBlock(kIp4HeadRoom + static_cast<UINT32>(data.size()));
  packet->Ops[0].DataStart += kIp4HeadRoom;
  packet->Ops[0].DataEnd += kIp4HeadRoom;
  std::memcpy(ReservePacketSpace(packet, static_cast<UINT32>(data.size()), false), data.data(),
              data.size());
  return packet;
}

std::vector<UINT8> Counting(size_t length) {
  std::vector<UINT8> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<UINT8>(i * 13 + 1);
  return bytes;
}

HeaderRecord Head() {
  return {.TypeOfService = 0,
          .Identification = 0x4242,
          .TimeToLive = 64,
          .Protocol = 17,
          .Source = kHost,
          .Destination = kPeer};
}

CastType ToPeer(void*, UINT32, UINT32 destination) {
  return destination == kPeer ? kLocalHost : kNotForUs;
}

TEST(FragmentDatagram, A4000BytePayloadGoesAsThreeFramesInOrderOfOffsetAndReassembles) {
  const std::vector<UINT8> data = Counting(4000);
  PACKET_BUFFER* packet = Payload(data);
  Recorder sink;
  ASSERT_EQ(FragmentDatagram(packet, Head(), nullptr, 0, 1480, sink), EFI_SUCCESS);
  ASSERT_EQ(sink.frames.size(), 3u);
  const UINT16 expected_fragment[] = {0x2000, 0x2000 | 1480 / 8, 2960 / 8};
  const size_t expected_size[] = {20 + 1480, 20 + 1480, 20 + 1040};
  for (size_t i = 0; i < 3; ++i) {
    EFI_IP4_HEADER header;
    std::memcpy(&header, sink.frames[i].data(), sizeof(header));
    const HeaderRecord head = HeaderRecordOf(header);
    EXPECT_EQ(head.Fragment, expected_fragment[i]) << i;
    EXPECT_EQ(sink.frames[i].size(), expected_size[i]) << i;
    EXPECT_EQ(head.TotalLength, expected_size[i]) << i;
    EXPECT_EQ(head.Identification, 0x4242) << i;
    EXPECT_EQ(PacketBlockChecksum(sink.frames[i].data(), 20), 0xFFFF) << i;
  }
  EXPECT_FALSE(sink.whole[0]);
  EXPECT_EQ(packet->DataLength, 4000u);  // left as it was

  ReassemblyTable table;
  InitReassemblyTable(&table);
  std::optional<std::vector<UINT8>> whole;
  for (auto& frame : sink.frames) {
    PACKET_FRAGMENT piece{static_cast<UINT32>(frame.size()), frame.data()};
    PACKET_BUFFER* received = PacketFromFragments(&piece, 1, 0, 60, [](void*) {}, nullptr);
    ReceivedDatagram datagram{};
    if (CheckReceivedDatagram(&table, &received, 0, ToPeer, nullptr, &datagram) == EFI_SUCCESS) {
      whole.emplace(received->DataLength);
      CopyPacketBytes(received, 0, received->DataLength, whole->data());
      ReleasePacketBuffer(received);
    }
  }
  CleanReassemblyTable(&table);
  EXPECT_EQ(whole, data);
  ReleasePacketBuffer(packet);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(FragmentDatagram, OnlyCopiedOptionsTravelInLaterFragments) {
  const UINT8 options[] = {0x82, 4, 0xAA, 0xBB, 7, 7, 4, 0, 0, 0, 0};
  PACKET_BUFFER* packet = Payload(Counting(100));
  Recorder sink;
  ASSERT_EQ(FragmentDatagram(packet, Head(), options, sizeof(options), 60, sink), EFI_SUCCESS);
  ASSERT_GE(sink.frames.size(), 2u);
  for (size_t i = 0; i < sink.frames.size(); ++i) {
    const bool first = i == 0;
    EXPECT_EQ(sink.frames[i][0], first ? 0x48 : 0x46) << i;
    EXPECT_EQ(sink.frames[i][20], 0x82) << i;
  }
  ReleasePacketBuffer(packet);
}

TEST(FragmentDatagram, ASmallPayloadGoesWholeWithItsOptionsPadded) {
  const UINT8 options[] = {1, 1, 1};
  PACKET_BUFFER* packet = Payload(Counting(10));
  Recorder sink;
  ASSERT_EQ(FragmentDatagram(packet, Head(), options, 3, 1480, sink), EFI_SUCCESS);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0][0], 0x46);
  EXPECT_EQ(sink.frames[0][23], 0);
  EXPECT_EQ(sink.frames[0].size(), 34u);
  EXPECT_TRUE(sink.whole[0]);
  ReleasePacketBuffer(packet);
}

TEST(FragmentDatagram, AFailedFrameStopsTheDatagramAndLeavesNothingBehind) {
  for (int fail_at = 0; fail_at < 3; ++fail_at) {
    PACKET_BUFFER* packet = Payload(Counting(4000));
    Recorder sink;
    sink.fail_at = fail_at;
    EXPECT_EQ(FragmentDatagram(packet, Head(), nullptr, 0, 1480, sink), EFI_DEVICE_ERROR);
    EXPECT_EQ(sink.frames.size(), static_cast<size_t>(fail_at));
    ReleasePacketBuffer(packet);
    EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u) << fail_at;
  }
}

}  // namespace
