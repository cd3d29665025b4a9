// The route table and its cache of decisions.
#include "network/lib/route_table.h"

#include <cstring>

#include "base/allocator.h"
#include "network/lib/ip4_address.h"

namespace {

template <typename T>
T* AllocateZeroed() {
  void* memory = CurrentAllocator().Allocate(sizeof(T));
  if (memory != nullptr) std::memset(memory, 0, sizeof(T));
  return static_cast<T*>(memory);
}

UINT32 DecisionBucket(UINT32 dest, UINT32 src) { return (dest ^ src) % kDecisionBuckets; }

RouteTable* TableOfChainLink(ListNode* link) {
  return reinterpret_cast<RouteTable*>(reinterpret_cast<UINT8*>(link) -
                                       offsetof(RouteTable, ChainLink));
}

// Drops every cached decision of `table`, and of the tables chained to it, that `route` made.
void ForgetDecisionsOf(RouteTable* table, const RouteRecord* route) {
  for (ListNode& head : table->Decisions) {
    for (ListNode* node = head.Forward; node != &head;) {
      auto* decision = reinterpret_cast<RouteDecision*>(node);
      node = node->Forward;
      if (decision->Tag != route) continue;
      UnlinkListNode(&decision->Link);
      decision->Tag = nullptr;
      ReleaseRouteEntry(decision);
    }
  }
  for (ListNode* link = table->Chained.Forward; link != &table->Chained; link = link->Forward) {
    ForgetDecisionsOf(TableOfChainLink(link), route);
  }
}

const RouteRecord* LongestMatch(const RouteTable* table, UINT32 dest) {
  const RouteRecord* found = nullptr;
  ForEachRouteByPrefix(table, true, [&](const RouteRecord& route) {
    if (found == nullptr && ((dest ^ route.Dest) & route.Netmask) == 0) found = &route;
  });
  return found;
}

}  // namespace

RouteTable* NewRouteTable() {
  auto* table = AllocateZeroed<RouteTable>();
  if (table == nullptr) return nullptr;
  table->RefCount = 1;
  for (ListNode& head : table->Routes) InitListHead(&head);
  for (ListNode& head : table->Decisions) InitListHead(&head);
  InitListHead(&table->Chained);
  InitListHead(&table->ChainLink);
  return table;
}

void ChainRouteTable(RouteTable* table, RouteTable* next) {
  table->Next = next;
  ++next->RefCount;
  AppendListNode(&next->Chained, &table->ChainLink);
}

void ReleaseRouteTable(RouteTable* table) {
  if (--table->RefCount > 0) return;
  for (ListNode& head : table->Routes) {
    while (!IsEmptyList(&head)) {
      ListNode* node = FirstListNode(&head);
      UnlinkListNode(node);
      ReleaseRouteEntry(reinterpret_cast<RouteRecord*>(node));
    }
  }
  for (ListNode& head : table->Decisions) {
    while (!IsEmptyList(&head)) {
      ListNode* node = FirstListNode(&head);
      UnlinkListNode(node);
      ReleaseRouteEntry(reinterpret_cast<RouteDecision*>(node));
    }
  }
  // Tables still chained to this one search nothing further.
  while (!IsEmptyList(&table->Chained)) {
    ListNode* link = FirstListNode(&table->Chained);
    UnlinkListNode(link);
    InitListHead(link);
    TableOfChainLink(link)->Next = nullptr;
  }
  if (table->Next != nullptr) {
    UnlinkListNode(&table->ChainLink);
    ReleaseRouteTable(table->Next);
  }
  CurrentAllocator().Release(table);
}

EFI_STATUS InsertRoute(RouteTable* table, UINT32 dest, UINT32 netmask, UINT32 gateway) {
  const UINT32 length = PrefixLengthOfMask(netmask);
  if (length > 32) return EFI_INVALID_PARAMETER;
  ListNode* head = &table->Routes[length];
  for (ListNode* node = head->Forward; node != head; node = node->Forward) {
    const auto* route = reinterpret_cast<const RouteRecord*>(node);
    if ((route->Dest & netmask) == (dest & netmask) && route->NextHop == gateway) {
      return EFI_ACCESS_DENIED;
    }
  }
  auto* route = AllocateZeroed<RouteRecord>();
  if (route == nullptr) return EFI_OUT_OF_RESOURCES;
  route->RefCount = 1;
  route->Dest = dest;
  route->Netmask = netmask;
  route->NextHop = gateway;
  route->Flags = gateway == 0 ? kRouteDirect : 0;
  InsertListNodeBefore(head->Forward, &route->Link);
  ++table->RouteCount;
  return EFI_SUCCESS;
}

EFI_STATUS RemoveRoute(RouteTable* table, UINT32 dest, UINT32 netmask, UINT32 gateway) {
  const UINT32 length = PrefixLengthOfMask(netmask);
  if (length > 32) return EFI_NOT_FOUND;
  ListNode* head = &table->Routes[length];
  for (ListNode* node = head->Forward; node != head; node = node->Forward) {
    auto* route = reinterpret_cast<RouteRecord*>(node);
    if (((route->Dest ^ dest) & netmask) != 0 || route->NextHop != gateway) continue;
    ForgetDecisionsOf(table, route);
    UnlinkListNode(&route->Link);
    ReleaseRouteEntry(route);
    --table->RouteCount;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

RouteDecision* LookupDecision(RouteTable* table, UINT32 dest, UINT32 src) {
  ListNode* head = &table->Decisions[DecisionBucket(dest, src)];
  for (ListNode* node = head->Forward; node != head; node = node->Forward) {
    auto* decision = reinterpret_cast<RouteDecision*>(node);
    if (decision->Dest == dest && decision->Src == src) {
      ++decision->RefCount;
      return decision;
    }
  }
  return nullptr;
}

RouteDecision* RouteToDestination(RouteTable* table, UINT32 dest, UINT32 src, UINT32 subnet_mask,
                                  bool always_try_dest) {
  ListNode* head = &table->Decisions[DecisionBucket(dest, src)];
  if (RouteDecision* cached = LookupDecision(table, dest, src); cached != nullptr) {
    UnlinkListNode(&cached->Link);
    InsertListNodeBefore(head->Forward, &cached->Link);
    return cached;
  }

  const RouteRecord* route = LongestMatch(table, dest);
  UINT32 next_hop = dest;
  if (route != nullptr) {
    if (subnet_mask != 0xFFFFFFFF && (route->Flags & kRouteDirect) == 0) next_hop = route->NextHop;
  } else if (subnet_mask != 0xFFFFFFFF || !always_try_dest) {
    return nullptr;
  }

  auto* decision = AllocateZeroed<RouteDecision>();
  if (decision == nullptr) return nullptr;
  decision->RefCount = 2;  // the cache's and the caller's
  decision->Dest = dest;
  decision->Src = src;
  decision->NextHop = next_hop;
  decision->Tag = const_cast<RouteRecord*>(route);
  InsertListNodeBefore(head->Forward, &decision->Link);

  UINT32 kept = 0;
  for (ListNode* node = head->Forward; node != head;) {
    auto* entry = reinterpret_cast<RouteDecision*>(node);
    node = node->Forward;
    if (++kept <= kDecisionsPerBucket) continue;
    UnlinkListNode(&entry->Link);
    ReleaseRouteEntry(entry);
  }
  return decision;
}

void ReleaseRouteEntry(RouteRecord* route) {
  if (--route->RefCount == 0) CurrentAllocator().Release(route);
}

void ReleaseRouteEntry(RouteDecision* decision) {
  if (--decision->RefCount == 0) CurrentAllocator().Release(decision);
}

UINT32 CountRoutes(const RouteTable* table, bool follow_next) {
  UINT32 count = 0;
  ForEachRouteByPrefix(table, follow_next, [&](const RouteRecord&) { ++count; });
  return count;
}

AddressCast CastOfAddress(UINT32 address, const InterfaceAddress& interface) {
  if (address == interface.Ip) return kCastLocalHost;
  if (address == interface.SubnetBroadcast) return kCastSubnetBroadcast;
  if (address == interface.NetBroadcast) return kCastNetBroadcast;
  return kCastNone;
}
