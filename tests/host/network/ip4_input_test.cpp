// The receive checks and the reassembly of fragments arriving in any order and overlapping.
#include "network/lib/ip4_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "network/lib/ip4_address.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr UINT32 kHost = 0x0A000005;  // 10.0.0.5
constexpr UINT32 kPeer = 0x0A000002;

CastType ToHost(void*, UINT32, UINT32 destination) {
  return destination == kHost ? kLocalHost : kNotForUs;
}

struct Frame {
  UINT16 offset = 0;  // bytes
  bool more = false;
  UINT16 id = 7;
  std::vector<UINT8> payload;
  std::vector<UINT8> options;
  UINT8 version = 4;
  int header_words = -1;
  int total_delta = 0;
  bool zero_checksum = false;
  bool spoil_checksum = false;
  bool dont_fragment = false;
  UINT32 padding = 0;

  std::vector<UINT8> Bytes() const {
    const UINT32 header_length = 20 + static_cast<UINT32>(options.size());
    std::vector<UINT8> bytes(header_length + payload.size() + padding);
    EFI_IP4_HEADER header{};
    header.HeaderLengthAndVersion =
        static_cast<UINT8>(version << 4 | (header_words >= 0 ? header_words : header_length / 4));
    const UINT16 total = static_cast<UINT16>(header_length + payload.size() + total_delta);
    header.TotalLength = static_cast<UINT16>(total << 8 | total >> 8);
    header.Identification = static_cast<UINT16>(id << 8 | id >> 8);
    const UINT16 fragment = static_cast<UINT16>(offset / 8 | (more ? kIp4MoreFragments : 0) |
                                                (dont_fragment ? kIp4DontFragment : 0));
    header.Fragmentation = static_cast<UINT16>(fragment << 8 | fragment >> 8);
    header.TimeToLive = 64;
    header.Protocol = 17;
    header.SourceAddress = NetworkOrder(kPeer);
    header.DestinationAddress = NetworkOrder(kHost);
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::copy(options.begin(), options.end(), bytes.begin() + 20);
    UINT16 checksum = static_cast<UINT16>(~PacketBlockChecksum(bytes.data(), header_length));
    if (zero_checksum) checksum = 0;
    if (spoil_checksum) checksum ^= 0x0100;
    std::memcpy(bytes.data() + 10, &checksum, 2);
    std::copy(payload.begin(), payload.end(), bytes.begin() + header_length);
    return bytes;
  }
};

std::vector<UINT8> Payload(size_t length, size_t first = 0) {
  std::vector<UINT8> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<UINT8>((first + i) * 7);
  return bytes;
}

// Frames as the link layer hands them over: one receive area each, the first 60 bytes copied.
struct Link {
  std::deque<std::vector<UINT8>> areas;
  int returned = 0;
  ReassemblyTable table;

  Link() { InitReassemblyTable(&table); }
  ~Link() { CleanReassemblyTable(&table); }

  static void Return(void* context) { ++static_cast<Link*>(context)->returned; }

  // The payload of a whole datagram, or nothing.
  std::optional<std::vector<UINT8>> Receive(const Frame& frame) {
    areas.push_back(frame.Bytes());
    PACKET_FRAGMENT fragment{static_cast<UINT32>(areas.back().size()), areas.back().data()};
    PACKET_BUFFER* packet = PacketFromFragments(&fragment, 1, 0, 60, Return, this);
    ReceivedDatagram datagram{};
    if (CheckReceivedDatagram(&table, &packet, 0, ToHost, nullptr, &datagram) != EFI_SUCCESS) {
      EXPECT_EQ(packet, nullptr);
      return std::nullopt;
    }
    std::vector<UINT8> data(packet->DataLength);
    CopyPacketBytes(packet, 0, packet->DataLength, data.data());
    EXPECT_EQ(InfoOf(packet).Length, data.size());
    EXPECT_EQ(datagram.head.Source, kPeer);
    ReleasePacketBuffer(packet);
    return data;
  }
};

TEST(CheckReceivedDatagram, DropsMalformedHeadersAndKeepsSoundOnes) {
  struct Case {
    const char* name;
    Frame frame;
    bool accepted;
  };
  const std::vector<UINT8> data = Payload(30);
  const Case cases[] = {
      {"sound", {.payload = data}, true},
      {"checksum 0 is not checked", {.payload = data, .zero_checksum = true}, true},
      {"link padding is trimmed", {.payload = data, .padding = 6}, true},
      {"wrong checksum", {.payload = data, .spoil_checksum = true}, false},
      {"version 6", {.payload = data, .version = 6}, false},
      {"header shorter than 20", {.payload = data, .header_words = 4}, false},
      {"total length beyond the frame", {.payload = data, .total_delta = 4}, false},
      {"total length inside the header", {.payload = {}, .total_delta = -4}, false},
      {"record route", {.payload = data, .options = {7, 7, 4, 0, 0, 0, 0, 0}}, true},
      {"option running past the header", {.payload = data, .options = {0x44, 12, 0, 0}}, false},
      {"don't-fragment on a fragment",
       {.offset = 8, .more = true, .payload = Payload(16), .dont_fragment = true},
       false},
      {"fragment not a multiple of 8", {.more = true, .payload = Payload(12)}, false},
  };
  for (const Case& c : cases) {
    Link link;
    const auto received = link.Receive(c.frame);
    EXPECT_EQ(received.has_value(), c.accepted) << c.name;
    if (received) EXPECT_EQ(*received, c.frame.payload) << c.name;
    EXPECT_EQ(link.returned, 1) << c.name;
  }
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(CheckReceivedDatagram, AFrameShorterThanAHeaderIsDropped) {
  Link link;
  UINT8 bytes[12] = {0x45};
  PACKET_FRAGMENT fragment{12, bytes};
  PACKET_BUFFER* packet = PacketFromFragments(&fragment, 1, 0, 60, Link::Return, &link);
  ReceivedDatagram datagram{};
  EXPECT_EQ(CheckReceivedDatagram(&link.table, &packet, 0, ToHost, nullptr, &datagram),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(link.returned, 1);
}

TEST(Reassembly, ThreeFragmentsInAnyOrderYieldTheWholeDatagram) {
  const std::vector<UINT8> data = Payload(4000);
  std::vector<Frame> fragments = {
      {.offset = 0, .more = true, .payload = {data.begin(), data.begin() + 1480}},
      {.offset = 1480, .more = true, .payload = {data.begin() + 1480, data.begin() + 2960}},
      {.offset = 2960, .more = false, .payload = {data.begin() + 2960, data.end()}},
  };
  std::vector<int> order = {0, 1, 2};
  do {
    Link link;
    std::optional<std::vector<UINT8>> whole;
    for (size_t i = 0; i < order.size(); ++i) {
      whole = link.Receive(fragments[order[i]]);
      EXPECT_EQ(whole.has_value(), i + 1 == order.size());
    }
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, data);
    EXPECT_EQ(link.returned, 3);
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(Reassembly, OverlappingFragmentsAreCutSoEveryByteComesOnce) {
  const std::vector<UINT8> data = Payload(64);
  auto piece = [&](UINT16 start, UINT16 end, bool more) {
    return Frame{
        .offset = start, .more = more, .payload = {data.begin() + start, data.begin() + end}};
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
  };
  const Case cases[] = {
      {"a fragment inside a held one is dropped",
       {piece(0, 32, true), piece(8, 24, true), piece(32, 64, false)}},
      {"same start, longer: cut to begin at the held end",
       {piece(0, 16, true), piece(0, 40, true), piece(40, 64, false)}},
      {"a fragment covering a held one replaces it",
       {piece(16, 24, true), piece(8, 40, true), piece(0, 8, true), piece(40, 64, false)}},
      {"a fragment overlapping the next one is cut at its start",
       {piece(32, 64, false), piece(0, 48, true)}},
  };
  for (const Case& c : cases) {
    Link link;
    std::optional<std::vector<UINT8>> whole;
    for (const Frame& frame : c.frames) whole = link.Receive(frame);
    ASSERT_TRUE(whole.has_value()) << c.name;
    EXPECT_EQ(*whole, data) << c.name;
  }
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(Reassembly, ADatagramWhoseFragmentsStopArrivingGoesAfter120Seconds) {
  Link link;
  EXPECT_FALSE(link.Receive({.offset = 0, .more = true, .payload = Payload(16)}));
  for (int second = 0; second < 119; ++second) AgeReassemblyTable(&link.table);
  EXPECT_EQ(link.returned, 0);
  AgeReassemblyTable(&link.table);
  EXPECT_EQ(link.returned, 1);
  // A late last fragment now starts a datagram of its own.
  EXPECT_FALSE(link.Receive({.offset = 16, .more = false, .payload = Payload(8)}));
}

TEST(Reassembly, FragmentsOfDifferentDatagramsDoNotMix) {
  Link link;
  const std::vector<UINT8> a = Payload(24), b = Payload(24, 100);
  EXPECT_FALSE(
      link.Receive({.offset = 0, .more = true, .id = 1, .payload = {a.begin(), a.begin() + 16}}));
  EXPECT_FALSE(
      link.Receive({.offset = 16, .more = false, .id = 2, .payload = {b.begin() + 16, b.end()}}));
  EXPECT_EQ(
      link.Receive({.offset = 16, .more = false, .id = 1, .payload = {a.begin() + 16, a.end()}}),
      a);
  EXPECT_EQ(
      link.Receive({.offset = 0, .more = true, .id = 2, .payload = {b.begin(), b.begin() + 16}}),
      b);
}

TEST(Ip4Header, PrependedHeadersCarryTheirOptionsAndAValidChecksum) {
  PACKET_BUFFER* packet = AllocatePacketBlock(kIp4HeadRoom + 8);
  packet->Ops[0].DataStart += kIp4HeadRoom;
  packet->Ops[0].DataEnd += kIp4HeadRoom;
  ReservePacketSpace(packet, 8, false);
  const UINT8 options[3] = {kIp4OptionNoOperation, kIp4OptionNoOperation, kIp4OptionNoOperation};
  UINT8 copied[8];
  UINT32 size = sizeof(copied);
  CopyOptionsForFragment(options, 3, true, copied, &size);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(copied[3], kIp4OptionEnd);
  HeaderRecord head{.TypeOfService = 0,
                    .Identification = 0x1234,
                    .Fragment = 0,
                    .TimeToLive = 1,
                    .Protocol = 2,
                    .Source = kHost,
                    .Destination = 0xE0000001};
  ASSERT_EQ(PrependIpv4Header(packet, head, copied, size), EFI_SUCCESS);
  EXPECT_EQ(packet->NetHeader[0], 0x46);
  EXPECT_EQ(packet->DataLength, 32u);
  EXPECT_EQ(PacketBlockChecksum(packet->NetHeader, 24), 0xFFFF);
  EXPECT_EQ(packet->NetHeader[16], 224);
  ReleasePacketBuffer(packet);
}

TEST(Ip4Header, OnlyCopiedOptionsGoIntoLaterFragments) {
  const UINT8 options[] = {0x82,
                           4,
                           0xAA,
                           0xBB,  // security: copied
                           kIp4OptionRecordRoute,
                           7,
                           4,
                           0,
                           0,
                           0,
                           0};  // record route: not copied
  UINT8 buffer[40];
  UINT32 size = sizeof(buffer);
  CopyOptionsForFragment(options, sizeof(options), true, buffer, &size);
  EXPECT_EQ(size, 12u);
  size = sizeof(buffer);
  CopyOptionsForFragment(options, sizeof(options), false, buffer, &size);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buffer[0], 0x82);
}

TEST(Ip4Header, SourceRoutePointersDifferBetweenReceivedAndSentLists) {
  const UINT8 arrived[] = {kIp4OptionLooseSourceRoute, 7, 8, 1, 2, 3, 4};
  const UINT8 to_send[] = {kIp4OptionLooseSourceRoute, 7, 4, 1, 2, 3, 4};
  EXPECT_TRUE(ValidateOptions(arrived, 7, true));
  EXPECT_FALSE(ValidateOptions(arrived, 7, false));
  EXPECT_TRUE(ValidateOptions(to_send, 7, false));
  const UINT8 short_route[] = {kIp4OptionRecordRoute, 2};
  EXPECT_FALSE(ValidateOptions(short_route, 2, true));
}

}  // namespace
