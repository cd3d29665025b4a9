// IGMP membership: reports and leaves on the wire, queries and other members' reports heard.
#include "network/lib/igmp.h"

#include <gtest/gtest.h>

#include <vector>

#include "network/lib/ip4_address.h"
#include "network/lib/packet_buffer.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr UINT32 kGroup = 0xEF010101;  // 239.1.1.1

struct Sent {
  UINT8 type;
  UINT32 group;
  UINT32 destination;
  bool operator==(const Sent&) const = default;
};

struct FakeLink final : IgmpLink {
  std::vector<Sent> sent;
  int link_joins = 0, link_leaves = 0;

  EFI_STATUS SendIgmp(UINT8 type, UINT32 group, UINT32 destination) override {
    sent.push_back({type, group, destination});
    return EFI_SUCCESS;
  }
  EFI_STATUS MulticastMac(UINT32 group, EFI_MAC_ADDRESS* mac) override {
    *mac = {{0x01, 0x00, 0x5E, static_cast<UINT8>(group >> 16 & 0x7F),
             static_cast<UINT8>(group >> 8), static_cast<UINT8>(group)}};
    return EFI_SUCCESS;
  }
  EFI_STATUS LinkGroups(bool join, const EFI_MAC_ADDRESS&) override {
    ++(join ? link_joins : link_leaves);
    return EFI_SUCCESS;
  }
};

std::vector<UINT8> Message(UINT8 type, UINT8 max_response, UINT32 group) {
  IgmpMessage message{type, max_response, 0, NetworkOrder(group)};
  message.Checksum = static_cast<UINT16>(
      ~PacketBlockChecksum(reinterpret_cast<const UINT8*>(&message), sizeof(message)));
  const auto* bytes = reinterpret_cast<const UINT8*>(&message);
  return {bytes, bytes + sizeof(message)};
}

struct Igmp : ::testing::Test {
  FakeLink link;
  IgmpGroups groups{link};

  void Hear(const std::vector<UINT8>& message) {
    groups.Receive(message.data(), static_cast<UINT32>(message.size()));
  }
  void Seconds(int count) {
    for (int i = 0; i < count; ++i) groups.Tick();
  }
};

TEST_F(Igmp, TwoInstancesShareOneReportAndOneLinkJoinAndTheSecondLeaveLeavesTheLink) {
  Vector<EFI_IPv4_ADDRESS> first, second;
  EXPECT_EQ(InstanceGroups(groups, first, true, kGroup), EFI_SUCCESS);
  EXPECT_EQ(InstanceGroups(groups, second, true, kGroup), EFI_SUCCESS);
  EXPECT_EQ(InstanceGroups(groups, first, true, kGroup), EFI_ALREADY_STARTED);
  EXPECT_EQ(link.sent, (std::vector<Sent>{{kIgmpV2Report, kGroup, kGroup}}));
  EXPECT_EQ(link.link_joins, 1);
  EXPECT_EQ(InstanceGroups(groups, first, false, kGroup), EFI_SUCCESS);
  EXPECT_EQ(link.link_leaves, 0);
  EXPECT_EQ(InstanceGroups(groups, second, false, std::nullopt), EFI_SUCCESS);
  EXPECT_EQ(link.link_leaves, 1);
  EXPECT_EQ(link.sent.back(), (Sent{kIgmpLeave, kGroup, kAllRoutersGroup}));
  EXPECT_EQ(InstanceGroups(groups, second, false, kGroup), EFI_NOT_FOUND);
  EXPECT_EQ(InstanceGroups(groups, second, false, std::nullopt), EFI_SUCCESS);
}

TEST_F(Igmp, AGeneralQueryGivesEveryGroupAReportAfterItsDelayAndASecondDoesNotLengthenIt) {
  ASSERT_EQ(groups.JoinAllSystems(), EFI_SUCCESS);
  ASSERT_EQ(groups.Join(kGroup), EFI_SUCCESS);
  Seconds(10);  // the unsolicited repeat
  link.sent.clear();
  Hear(Message(kIgmpQuery, 25, 0));
  Hear(Message(kIgmpQuery, 50, 0));
  Seconds(1);
  EXPECT_TRUE(link.sent.empty());
  Seconds(1);
  // Groups are kept newest first.
  EXPECT_EQ(link.sent, (std::vector<Sent>{{kIgmpV2Report, kGroup, kGroup},
                                          {kIgmpV2Report, kAllSystemsGroup, kAllSystemsGroup}}));
}

TEST_F(Igmp, AVersion1QueryMakesReportsVersion1For400SecondsAndSuppressesLeaves) {
  ASSERT_EQ(groups.Join(kGroup), EFI_SUCCESS);
  Hear(Message(kIgmpQuery, 0, 0));
  EXPECT_EQ(groups.V1QueryTimer(), 400u);
  Seconds(10);
  EXPECT_EQ(link.sent.back().type, kIgmpV1Report);
  EXPECT_EQ(groups.Leave(kGroup), EFI_SUCCESS);
  EXPECT_NE(link.sent.back().type, kIgmpLeave);
  Seconds(400);
  EXPECT_EQ(groups.V1QueryTimer(), 0u);
}

TEST_F(Igmp, AnotherMembersReportCancelsOursAndItsLeave) {
  ASSERT_EQ(groups.Join(kGroup), EFI_SUCCESS);
  Hear(Message(kIgmpV2Report, 0, kGroup));
  Seconds(20);
  EXPECT_EQ(link.sent.size(), 1u);  // only the report sent at the join
  EXPECT_FALSE(groups.Find(kGroup)->ReportedByUs);
  EXPECT_EQ(groups.Leave(kGroup), EFI_SUCCESS);
  EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(Igmp, MessagesWithABadChecksumOrTooShortAreIgnored) {
  ASSERT_EQ(groups.Join(kGroup), EFI_SUCCESS);
  Seconds(10);
  auto query = Message(kIgmpQuery, 0, 0);
  query[2] ^= 1;
  Hear(query);
  Hear(std::vector<UINT8>(query.begin(), query.begin() + 6));
  EXPECT_EQ(groups.V1QueryTimer(), 0u);
  EXPECT_EQ(groups.Find(kGroup)->DelayTime, 0u);
}

}  // namespace
