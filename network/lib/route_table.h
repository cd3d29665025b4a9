// IPv4 routing: routes bucketed by prefix length for the longest match, and the decisions made
// from them cached per (destination, source). An instance on the default address searches its own
// table and then the default table through Next. All addresses are in host order.
#pragma once

#include "base/list.h"
#include "uefi/base_types.h"

inline constexpr UINT32 kRouteBuckets = 33;  // one per prefix length 0..32
inline constexpr UINT32 kDecisionBuckets = 31;
inline constexpr UINT32 kDecisionsPerBucket = 63;

inline constexpr UINT32 kRouteDirect = 0x1;  // the destination is on the link

struct RouteRecord {
  ListNode Link;
  INTN RefCount;
  UINT32 Dest;
  UINT32 Netmask;
  UINT32 NextHop;
  UINT32 Flags;
};

struct RouteDecision {
  ListNode Link;
  INTN RefCount;
  UINT32 Dest;
  UINT32 Src;
  UINT32 NextHop;
  RouteRecord* Tag;  // the route it was made from, or null
};

struct RouteTable {
  INTN RefCount;
  UINT32 RouteCount;
  ListNode Routes[kRouteBuckets];
  RouteTable* Next;
  ListNode Decisions[kDecisionBuckets];
  // The tables whose Next is this one, so that removing a route here also forgets what they
  // decided from it.
  ListNode Chained;
  ListNode ChainLink;
};

// The addresses of one interface that classify a destination.
struct InterfaceAddress {
  UINT32 Ip;
  UINT32 SubnetMask;
  UINT32 SubnetBroadcast;
  UINT32 NetBroadcast;
};

// What an address is to an interface.
enum AddressCast : UINT32 {
  kCastNone = 0,
  kCastLocalHost = 2,
  kCastSubnetBroadcast = 5,
  kCastNetBroadcast = 6,
};

RouteTable* NewRouteTable();
void ReleaseRouteTable(RouteTable* table);
// Makes `table` search `next` after itself; `table` holds a reference of `next` from now on.
void ChainRouteTable(RouteTable* table, RouteTable* next);

EFI_STATUS InsertRoute(RouteTable* table, UINT32 dest, UINT32 netmask, UINT32 gateway);
EFI_STATUS RemoveRoute(RouteTable* table, UINT32 dest, UINT32 netmask, UINT32 gateway);

// The cached decision for (dest, src) with one more reference, or null.
RouteDecision* LookupDecision(RouteTable* table, UINT32 dest, UINT32 src);

// The decision for (dest, src) with one reference for the caller, or null when no route leads
// there. On an interface with a /32 mask, `always_try_dest` sends straight to the destination
// when nothing matches.
RouteDecision* RouteToDestination(RouteTable* table, UINT32 dest, UINT32 src, UINT32 subnet_mask,
                                  bool always_try_dest);

void ReleaseRouteEntry(RouteRecord* route);
void ReleaseRouteEntry(RouteDecision* decision);

// Calls `visit(route)` for every route of the table, and of its Next chain when `follow_next`,
// from prefix length 32 down to 0 and within one length in table order.
template <typename Visit>
void ForEachRouteByPrefix(const RouteTable* table, bool follow_next, Visit visit) {
  for (int length = 32; length >= 0; --length) {
    for (const RouteTable* t = table; t != nullptr; t = follow_next ? t->Next : nullptr) {
      const ListNode* head = &t->Routes[length];
      for (const ListNode* node = head->Forward; node != head; node = node->Forward) {
        visit(*reinterpret_cast<const RouteRecord*>(node));
      }
    }
  }
}

UINT32 CountRoutes(const RouteTable* table, bool follow_next);

AddressCast CastOfAddress(UINT32 address, const InterfaceAddress& interface);
