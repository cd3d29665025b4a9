// ICMP checks, echo replies and redirects.
#include "network/lib/icmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/host/support/test_allocator.h"

namespace {

PACKET_BUFFER* Flat(std::vector<UINT8> bytes) {
  PACKET_BUFFER* packet = AllocatePacketBlock(static_cast<UINT32>(bytes.size()));
  std::memcpy(ReservePacketSpace(packet, static_cast<UINT32>(bytes.size()), false), bytes.data(),
              bytes.size());
  return packet;
}

std::vector<UINT8> WithChecksum(std::vector<UINT8> bytes) {
  bytes[2] = bytes[3] = 0;
  const UINT16 checksum =
      static_cast<UINT16>(~PacketBlockChecksum(bytes.data(), static_cast<UINT32>(bytes.size())));
  std::memcpy(bytes.data() + 2, &checksum, 2);
  return bytes;
}

TEST(Icmp, EchoRequestsAreCheckedAndAnsweredWithAValidReply) {
  const std::vector<UINT8> request = WithChecksum({8, 0, 0, 0, 0, 0, 1, 0, 'a', 'b', 'c'});
  struct Case {
    const char* name;
    std::vector<UINT8> bytes;
    IcmpClass expected;
  };
  std::vector<UINT8> spoiled = request;
  spoiled[9] ^= 1;
  std::vector<UINT8> unchecked = request;
  unchecked[2] = unchecked[3] = 0;
  const Case cases[] = {
      {"sound request", request, IcmpClass::kQuery},
      {"wrong checksum", spoiled, IcmpClass::kUnsupported},
      {"checksum 0 is not checked", unchecked, IcmpClass::kQuery},
      {"type 9", WithChecksum({9, 0, 0, 0, 0, 0, 0, 0}), IcmpClass::kUnsupported},
      {"type 17", WithChecksum({17, 0, 0, 0, 0, 0, 0, 0}), IcmpClass::kUnsupported},
      {"query shorter than 8", WithChecksum({8, 0, 0, 0, 0, 0}), IcmpClass::kUnsupported},
      {"error without the quoted header",
       WithChecksum({3, 1, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       IcmpClass::kUnsupported},
  };
  for (const Case& c : cases) {
    PACKET_BUFFER* packet = Flat(c.bytes);
    EXPECT_EQ(CheckIcmpMessage(packet), c.expected) << c.name;
    ReleasePacketBuffer(packet);
  }

  PACKET_BUFFER* packet = Flat(request);
  PACKET_BUFFER* reply = MakeEchoReply(packet);
  ASSERT_NE(reply, nullptr);
  std::vector<UINT8> bytes(reply->DataLength);
  CopyPacketBytes(reply, 0, reply->DataLength, bytes.data());
  EXPECT_EQ(bytes[0], kIcmpEchoReply);
  EXPECT_EQ(PacketBlockChecksum(bytes.data(), static_cast<UINT32>(bytes.size())), 0xFFFF);
  EXPECT_EQ(std::vector<UINT8>(bytes.begin() + 4, bytes.end()),
            std::vector<UINT8>(request.begin() + 4, request.end()));
  EXPECT_NE(ReservePacketSpace(reply, 60, true), nullptr);
  ReleasePacketBuffer(reply);
  ReleasePacketBuffer(packet);
  EXPECT_EQ(SupportedIcmpTypes().size(), 23u);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

TEST(Icmp, ARedirectMovesOnlyADecisionThatGoesThroughTheSendingRouter) {
  RouteTable* table = NewRouteTable();
  constexpr UINT32 kRouter = 0x0A000001, kOther = 0x0A000009, kBetter = 0x0A000002;
  constexpr UINT32 kDest = 0x08080808, kSource = 0x0A000005;
  ASSERT_EQ(InsertRoute(table, 0, 0, kRouter), EFI_SUCCESS);
  ReleaseRouteEntry(RouteToDestination(table, kDest, kSource, 0xFFFFFF00, false));

  std::vector<UINT8> message(36, 0);
  message[0] = kIcmpRedirect;
  message[4] = 10, message[7] = 2;  // the better gateway 10.0.0.2
  message[8] = 0x45;
  message[20] = 10, message[23] = 5;                                   // quoted source
  message[24] = 8, message[25] = 8, message[26] = 8, message[27] = 8;  // quoted destination
  PACKET_BUFFER* packet = Flat(WithChecksum(message));
  ASSERT_EQ(CheckIcmpMessage(packet), IcmpClass::kError);
  const auto redirect = ReadRedirect(packet);
  ASSERT_TRUE(redirect.has_value());
  EXPECT_EQ(redirect->Gateway, kBetter);

  EXPECT_FALSE(ApplyRedirect(table, *redirect, kOther));
  RouteDecision* cached = LookupDecision(table, kDest, kSource);
  EXPECT_EQ(cached->NextHop, kRouter);
  ReleaseRouteEntry(cached);
  EXPECT_TRUE(ApplyRedirect(table, *redirect, kRouter));
  RouteDecision* decision = RouteToDestination(table, kDest, kSource, 0xFFFFFF00, false);
  EXPECT_EQ(decision->NextHop, kBetter);
  ReleaseRouteEntry(decision);
  ReleasePacketBuffer(packet);
  ReleaseRouteTable(table);
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), 0u);
}

}  // namespace
