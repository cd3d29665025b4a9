// IGMP host membership (versions 1 and 2): the groups the link has joined, with their pending
// reports, the reports and leaves sent for them and the queries and reports heard from others.
// The link below is reached through IgmpLink, so the state machine runs without firmware tables.
#pragma once

#include <optional>

#include "base/list.h"
#include "base/result.h"
#include "base/vector.h"
#include "uefi/network_types.h"

inline constexpr UINT8 kIgmpQuery = 0x11;
inline constexpr UINT8 kIgmpV1Report = 0x12;
inline constexpr UINT8 kIgmpV2Report = 0x16;
inline constexpr UINT8 kIgmpLeave = 0x17;
inline constexpr UINT32 kAllSystemsGroup = 0xE0000001;  // 224.0.0.1
inline constexpr UINT32 kAllRoutersGroup = 0xE0000002;  // 224.0.0.2
inline constexpr UINTN kIgmpV1RouterPresentSeconds = 400;
inline constexpr UINTN kUnsolicitedReportDelay = 10;
inline constexpr UINT8 kRouterAlertOption[4] = {0x94, 0x04, 0x00, 0x00};

#pragma pack(push, 1)
struct IgmpMessage {
  UINT8 Type;
  UINT8 MaxResponseTime;  // tenths of a second
  UINT16 Checksum;
  EFI_IPv4_ADDRESS Group;
};
#pragma pack(pop)
static_assert(sizeof(IgmpMessage) == 8);

// The 8 bytes of a message with its checksum.
IgmpMessage MakeIgmpMessage(UINT8 type, UINT32 group);

class IgmpLink {
 public:
  // Sends a message (time to live 1, the router-alert option) to `destination`.
  virtual EFI_STATUS SendIgmp(UINT8 type, UINT32 group, UINT32 destination) = 0;
  virtual EFI_STATUS MulticastMac(UINT32 group, EFI_MAC_ADDRESS* mac) = 0;
  // Joins or leaves the link-layer multicast address.
  virtual EFI_STATUS LinkGroups(bool join, const EFI_MAC_ADDRESS& mac) = 0;

 protected:
  ~IgmpLink() = default;
};

struct JoinedGroup {
  ListNode Link;
  INTN RefCount;  // the instances that joined, and the service itself for 224.0.0.1
  UINT32 Address;
  UINTN DelayTime;  // seconds until a report is due, 0 for none
  bool ReportedByUs;
  EFI_MAC_ADDRESS Mac;
};

// The groups of one link. All addresses are in host order.
class IgmpGroups {
 public:
  explicit IgmpGroups(IgmpLink& link);
  IgmpGroups(const IgmpGroups&) = delete;
  IgmpGroups& operator=(const IgmpGroups&) = delete;
  ~IgmpGroups();

  // The service's own membership of 224.0.0.1, without a report.
  EFI_STATUS JoinAllSystems();

  // One more member of `group`; a new group reports itself at once and again after up to 10 s.
  EFI_STATUS Join(UINT32 group);
  // One member fewer; the last one leaves the link group and, when this host sent the last
  // report and no version-1 router is about, says so to the routers.
  EFI_STATUS Leave(UINT32 group);

  // A received message; malformed ones are ignored.
  void Receive(const UINT8* message, UINT32 length);
  // One second passes.
  void Tick();

  JoinedGroup* Find(UINT32 group);
  UINTN V1QueryTimer() const { return v1_query_timer_; }

 private:
  void Report(JoinedGroup& group);
  void Unlink(JoinedGroup* group);

  IgmpLink& link_;
  ListNode groups_;
  UINTN v1_query_timer_ = 0;
};

// The groups one IPv4 instance has joined, in network order as its mode data reports them.
// EFI_ALREADY_STARTED for a group joined twice; a leave walks from the last entry; leaving all
// (no address) always succeeds, leaving one that is not there is EFI_NOT_FOUND; a failure of the
// service group is EFI_DEVICE_ERROR and leaves the list as it was.
EFI_STATUS InstanceGroups(IgmpGroups& service, Vector<EFI_IPv4_ADDRESS>& groups, bool join,
                          std::optional<UINT32> group);
