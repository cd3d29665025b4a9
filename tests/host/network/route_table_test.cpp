// Longest-prefix routing, the decision cache and its invalidation across chained tables.
#include "network/lib/route_table.h"

#include <gtest/gtest.h>

#include "network/lib/ip4_address.h"
#include "tests/host/support/test_allocator.h"

namespace {

// Runs the real route table and checks which next hop RouteToDestination picks, when cached
// decisions are dropped, and how routes are ordered. Addresses and masks are UINT32 values with
// the first octet in the top byte, the form Ip builds. The tests on routes own their tables
// through Table, which turns a decision into a plain hop, with 0 for no decision. The last test
// needs no table and checks the address helpers alone.
constexpr UINT32 Ip(UINT8 a, UINT8 b, UINT8 c, UINT8 d) {
  return UINT32{a} << 24 | UINT32{b} << 16 | UINT32{c} << 8 | d;
}

struct Table {
  RouteTable* table = NewRouteTable();
  ~Table() { ReleaseRouteTable(table); }

  // Copies the hop out before giving the decision back, so nothing is read from the entry after
  // its release.
  UINT32 NextHop(UINT32 dest, UINT32 src = 0, UINT32 mask = 0xFFFFFF00, bool try_dest = false) {
    RouteDecision* decision = RouteToDestination(table, dest, src, mask, try_dest);
    if (decision == nullptr) return 0;
    const UINT32 hop = decision->NextHop;
    ReleaseRouteEntry(decision);
    return hop;
  }
};

TEST(RouteTable, TheLongestPrefixWinsAndDirectRoutesGoToTheDestination) {
  Table t;
  ASSERT_EQ(InsertRoute(t.table, Ip(10, 0, 0, 0), 0xFF000000, Ip(192, 168, 1, 1)), EFI_SUCCESS);
  ASSERT_EQ(InsertRoute(t.table, Ip(10, 1, 0, 0), 0xFFFF0000, 0), EFI_SUCCESS);
  // Both routes match 10.1.2.3. The /16 wins, and its gateway of 0 makes the destination its own
  // next hop.
  EXPECT_EQ(t.NextHop(Ip(10, 1, 2, 3)), Ip(10, 1, 2, 3));
  EXPECT_EQ(t.NextHop(Ip(10, 2, 3, 4)), Ip(192, 168, 1, 1));
  EXPECT_EQ(t.NextHop(Ip(11, 0, 0, 1)), 0u);
  EXPECT_EQ(t.table->RouteCount, 2u);
}

TEST(RouteTable, AnIdenticalRouteIsRefusedAndAnotherGatewayIsAccepted) {
  Table t;
  EXPECT_EQ(InsertRoute(t.table, 0, 0, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  EXPECT_EQ(InsertRoute(t.table, 0, 0, Ip(10, 0, 0, 1)), EFI_ACCESS_DENIED);
  EXPECT_EQ(InsertRoute(t.table, 0, 0, Ip(10, 0, 0, 2)), EFI_SUCCESS);
  EXPECT_EQ(RemoveRoute(t.table, 0, 0, Ip(10, 0, 0, 3)), EFI_NOT_FOUND);
}

TEST(RouteTable, OnAHostMaskAnUnroutedDestinationIsTriedDirectlyOnlyWhenAsked) {
  Table t;
  EXPECT_EQ(t.NextHop(Ip(8, 8, 8, 8), 0, 0xFFFFFFFF, false), 0u);
  EXPECT_EQ(t.NextHop(Ip(8, 8, 8, 8), 0, 0xFFFFFFFF, true), Ip(8, 8, 8, 8));
}

TEST(RouteTable, RemovingARouteForgetsItsDecisionsAlsoInChainedTables) {
  // Declared before instance and so destroyed after it: the chained table is released first.
  Table defaults;
  Table instance;
  ChainRouteTable(instance.table, defaults.table);
  ASSERT_EQ(InsertRoute(defaults.table, 0, 0, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  const UINT32 dest = Ip(8, 8, 8, 8), src = Ip(10, 0, 0, 5);
  // Each table is asked once, so each has a decision of its own that rests on the one route in
  // defaults.
  EXPECT_EQ(instance.NextHop(dest, src), Ip(10, 0, 0, 1));
  EXPECT_EQ(defaults.NextHop(dest, src), Ip(10, 0, 0, 1));
  RouteDecision* held = LookupDecision(instance.table, dest, src);
  ASSERT_NE(held, nullptr);

  ASSERT_EQ(RemoveRoute(defaults.table, 0, 0, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  EXPECT_EQ(held->Tag, nullptr);  // a holder never reaches the freed route
  ReleaseRouteEntry(held);
  EXPECT_EQ(LookupDecision(instance.table, dest, src), nullptr);
  EXPECT_EQ(instance.NextHop(dest, src), 0u);
  ASSERT_EQ(InsertRoute(defaults.table, 0, 0, Ip(10, 0, 0, 9)), EFI_SUCCESS);
  // The failed lookup just before must not stick: the new route is found at once.
  EXPECT_EQ(instance.NextHop(dest, src), Ip(10, 0, 0, 9));
}

TEST(RouteTable, ABucketOfTheCacheKeepsAtMost63Decisions) {
  Table t;
  ASSERT_EQ(InsertRoute(t.table, 0, 0, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  // Steps of kDecisionBuckets keep the remainder the same, so all 64 decisions land in one bucket.
  for (UINT32 i = 0; i < 64; ++i) t.NextHop(Ip(20, 0, 0, 0) + i * kDecisionBuckets);
  const ListNode* head = &t.table->Decisions[Ip(20, 0, 0, 0) % kDecisionBuckets];
  UINT32 count = 0;
  // The list is circular, so the walk ends on returning to the head, which is not counted.
  for (const ListNode* node = head->Forward; node != head; node = node->Forward) ++count;
  EXPECT_EQ(count, kDecisionsPerBucket);
}

TEST(RouteTable, RoutesAreListedFromTheLongestPrefixDown) {
  Table t;
  // Inserted shortest prefix first, the reverse of the order expected back.
  InsertRoute(t.table, 0, 0, Ip(10, 0, 0, 1));
  InsertRoute(t.table, Ip(10, 0, 0, 0), 0xFFFFFF00, 0);
  InsertRoute(t.table, Ip(10, 0, 0, 7), 0xFFFFFFFF, 0);
  std::vector<UINT32> lengths;
  ForEachRouteByPrefix(t.table, false, [&](const RouteRecord& route) {
    lengths.push_back(PrefixLengthOfMask(route.Netmask));
  });
  EXPECT_EQ(lengths, (std::vector<UINT32>{32, 24, 0}));
}

TEST(Ip4Address, ClassesPrefixesAndStationAddresses) {
  EXPECT_EQ(PrefixLengthOfMask(0xFFFFFF00), 24u);
  // A mask with a gap in its ones has no prefix length; 33, one past the longest, says so.
  EXPECT_EQ(PrefixLengthOfMask(0xFF00FF00), 33u);
  EXPECT_EQ(Ipv4AddressClass(Ip(224, 0, 0, 1)), 4u);
  EXPECT_EQ(Ipv4AddressClass(Ip(240, 0, 0, 1)), 5u);
  EXPECT_EQ(Ipv4AddressClass(Ip(191, 0, 0, 1)), 2u);
  // The host part is zero under this mask. With the full mask below there is no host part to
  // check.
  EXPECT_FALSE(IsValidStationAddress(Ip(10, 0, 0, 0), 0xFF000000));
  EXPECT_TRUE(IsValidStationAddress(Ip(10, 1, 1, 1), 0xFFFFFFFF));
  EXPECT_TRUE(IsValidStationAddress(0, 0));
  EXPECT_FALSE(IsValidStationAddress(Ip(10, 1, 1, 1), 0));
  EXPECT_FALSE(IsValidStationAddress(Ip(224, 1, 1, 1), 0xFF000000));
  EXPECT_FALSE(IsValidStationAddress(Ip(10, 1, 1, 1), 0xFF00FF00));
}

}  // namespace
