// Feeds a run of frames to the IPv4 receive checks and the reassembly, as the link hands them
// over, and every whole datagram to the ICMP and IGMP readers behind them; checks that every frame
// is given back and nothing stays allocated.
#include <cstdlib>
#include <optional>
#include <vector>

#include "network/lib/icmp.h"
#include "network/lib/igmp.h"
#include "network/lib/ip4_input.h"
#include "tests/host/support/test_allocator.h"

namespace {

CastType Classify(void*, UINT32, UINT32 destination) {
  return destination == 0 ? kNotForUs : kLocalHost;
}

void GiveBack(void* context) { ++*static_cast<size_t*>(context); }

// A link that takes whatever the IGMP state machine sends.
class QuietLink final : public IgmpLink {
 public:
  EFI_STATUS SendIgmp(UINT8, UINT32, UINT32) override { return EFI_SUCCESS; }
  EFI_STATUS MulticastMac(UINT32 group, EFI_MAC_ADDRESS* mac) override {
    *mac = {{0x01, 0x00, 0x5E, static_cast<UINT8>(group >> 16 & 0x7F),
             static_cast<UINT8>(group >> 8), static_cast<UINT8>(group)}};
    return EFI_SUCCESS;
  }
  EFI_STATUS LinkGroups(bool, const EFI_MAC_ADDRESS&) override { return EFI_SUCCESS; }
};

// What the service does with a checked datagram of protocol 1 or 2.
void ReadMessages(PACKET_BUFFER* packet, UINT8 protocol, IgmpGroups& groups, RouteTable* routes) {
  if (protocol == kIpProtocolIcmp) {
    const IcmpClass kind = CheckIcmpMessage(packet);
    if (kind == IcmpClass::kError) {
      if (const auto redirect = ReadRedirect(packet); redirect) {
        (void)ApplyRedirect(routes, *redirect, 0x0A000202);
      }
    } else if (kind == IcmpClass::kQuery) {
      if (PACKET_BUFFER* reply = MakeEchoReply(packet); reply != nullptr) {
        if (reply->DataLength != packet->DataLength) std::abort();
        ReleasePacketBuffer(reply);
      }
    }
  } else if (protocol == kIpProtocolIgmp) {
    std::vector<UINT8> message(packet->DataLength);
    CopyPacketBytes(packet, 0, packet->DataLength, message.data());
    groups.Receive(message.data(), static_cast<UINT32>(message.size()));
    groups.Tick();
  }
}

}  // namespace

// Each frame is a length byte and that many bytes; the fuzzer's data is cut into frames.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t blocks_before = TheTestAllocator().LiveBlocks();
  ReassemblyTable table;
  InitReassemblyTable(&table);
  QuietLink link;
  std::optional<IgmpGroups> groups(std::in_place, link);
  (void)groups->JoinAllSystems();
  (void)groups->Join(0xEF010101);
  RouteTable* routes = NewRouteTable();
  if (routes == nullptr) std::abort();
  if (RouteDecision* decision =
          RouteToDestination(routes, 0xC0A80707, 0x0A00020F, 0xFFFFFFFF, true);
      decision != nullptr) {
    ReleaseRouteEntry(decision);
  }
  std::vector<std::vector<UINT8>> areas;
  size_t given = 0, returned = 0;
  for (size_t at = 0; at < size;) {
    size_t length = size_t{data[at++]} * 8;
    if (length > size - at) length = size - at;
    areas.emplace_back(data + at, data + at + length);
    at += length;
    if (length == 0) {
      AgeReassemblyTable(&table);
      continue;
    }
    PACKET_FRAGMENT fragment{static_cast<UINT32>(length), areas.back().data()};
    PACKET_BUFFER* packet = PacketFromFragments(&fragment, 1, 0, 60, GiveBack, &returned);
    if (packet == nullptr) std::abort();
    ++given;
    ReceivedDatagram datagram{};
    if (CheckReceivedDatagram(&table, &packet, 0, Classify, nullptr, &datagram) == EFI_SUCCESS) {
      std::vector<UINT8> copy(packet->DataLength);
      if (CopyPacketBytes(packet, 0, packet->DataLength, copy.data()) != packet->DataLength) {
        std::abort();
      }
      ReadMessages(packet, datagram.head.Protocol, *groups, routes);
      ReleasePacketBuffer(packet);
    } else if (packet != nullptr) {
      std::abort();
    }
  }
  CleanReassemblyTable(&table);
  groups.reset();
  ReleaseRouteTable(routes);
  if (returned != given || TheTestAllocator().LiveBlocks() != blocks_before) std::abort();
  return 0;
}
