// IGMP host membership.
#include "network/lib/igmp.h"

#include <algorithm>
#include <cstring>

#include "base/allocator.h"
#include "network/lib/ip4_address.h"
#include "network/lib/packet_buffer.h"

IgmpMessage MakeIgmpMessage(UINT8 type, UINT32 group) {
  IgmpMessage message{
      .Type = type, .MaxResponseTime = 0, .Checksum = 0, .Group = NetworkOrder(group)};
  message.Checksum = static_cast<UINT16>(
      ~PacketBlockChecksum(reinterpret_cast<const UINT8*>(&message), sizeof(message)));
  return message;
}

IgmpGroups::IgmpGroups(IgmpLink& link) : link_(link) { InitListHead(&groups_); }

IgmpGroups::~IgmpGroups() {
  while (!IsEmptyList(&groups_)) Unlink(reinterpret_cast<JoinedGroup*>(FirstListNode(&groups_)));
}

void IgmpGroups::Unlink(JoinedGroup* group) {
  UnlinkListNode(&group->Link);
  CurrentAllocator().Release(group);
}

JoinedGroup* IgmpGroups::Find(UINT32 address) {
  for (ListNode* node = groups_.Forward; node != &groups_; node = node->Forward) {
    auto* group = reinterpret_cast<JoinedGroup*>(node);
    if (group->Address == address) return group;
  }
  return nullptr;
}

void IgmpGroups::Report(JoinedGroup& group) {
  link_.SendIgmp(v1_query_timer_ > 0 ? kIgmpV1Report : kIgmpV2Report, group.Address, group.Address);
}

EFI_STATUS IgmpGroups::JoinAllSystems() {
  if (JoinedGroup* existing = Find(kAllSystemsGroup); existing != nullptr) {
    ++existing->RefCount;
    return EFI_SUCCESS;
  }
  auto* group = static_cast<JoinedGroup*>(CurrentAllocator().Allocate(sizeof(JoinedGroup)));
  if (group == nullptr) return EFI_OUT_OF_RESOURCES;
  *group = {.Link = {},
            .RefCount = 1,
            .Address = kAllSystemsGroup,
            .DelayTime = 0,
            .ReportedByUs = false,
            .Mac = {}};
  EFI_STATUS status = link_.MulticastMac(kAllSystemsGroup, &group->Mac);
  if (!EFI_ERROR(status)) status = link_.LinkGroups(true, group->Mac);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) {
    CurrentAllocator().Release(group);
    return status;
  }
  InsertListNodeBefore(groups_.Forward, &group->Link);
  return EFI_SUCCESS;
}

EFI_STATUS IgmpGroups::Join(UINT32 address) {
  if (JoinedGroup* existing = Find(address); existing != nullptr) {
    ++existing->RefCount;
    return EFI_SUCCESS;
  }
  auto* group = static_cast<JoinedGroup*>(CurrentAllocator().Allocate(sizeof(JoinedGroup)));
  if (group == nullptr) return EFI_DEVICE_ERROR;
  *group = {.Link = {},
            .RefCount = 1,
            .Address = address,
            .DelayTime = kUnsolicitedReportDelay,
            .ReportedByUs = true,
            .Mac = {}};
  EFI_STATUS status = link_.MulticastMac(address, &group->Mac);
  if (!EFI_ERROR(status))
    status = link_.SendIgmp(v1_query_timer_ > 0 ? kIgmpV1Report : kIgmpV2Report, address, address);
  if (!EFI_ERROR(status)) status = link_.LinkGroups(true, group->Mac);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) {
    CurrentAllocator().Release(group);
    return EFI_DEVICE_ERROR;
  }
  InsertListNodeBefore(groups_.Forward, &group->Link);
  return EFI_SUCCESS;
}

EFI_STATUS IgmpGroups::Leave(UINT32 address) {
  JoinedGroup* group = Find(address);
  if (group == nullptr) return EFI_DEVICE_ERROR;
  if (--group->RefCount > 0) return EFI_SUCCESS;
  bool shared = false;
  for (ListNode* node = groups_.Forward; node != &groups_; node = node->Forward) {
    auto* other = reinterpret_cast<JoinedGroup*>(node);
    if (other != group && other->Mac == group->Mac) shared = true;
  }
  if (!shared) {
    const EFI_STATUS status = link_.LinkGroups(false, group->Mac);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) {
      ++group->RefCount;
      return EFI_DEVICE_ERROR;
    }
  }
  if (group->ReportedByUs && v1_query_timer_ == 0) {
    link_.SendIgmp(kIgmpLeave, address, kAllRoutersGroup);
  }
  Unlink(group);
  return EFI_SUCCESS;
}

void IgmpGroups::Receive(const UINT8* bytes, UINT32 length) {
  if (length < sizeof(IgmpMessage) || PacketBlockChecksum(bytes, length) != 0xFFFF) return;
  IgmpMessage message;
  std::memcpy(&message, bytes, sizeof(message));
  const UINT32 address = HostOrder(message.Group);
  if (message.Type == kIgmpV1Report || message.Type == kIgmpV2Report) {
    // Another member answered: our report is not needed, nor a leave later.
    if (JoinedGroup* group = Find(address); group != nullptr && group->DelayTime > 0) {
      group->DelayTime = 0;
      group->ReportedByUs = false;
    }
    return;
  }
  if (message.Type != kIgmpQuery) return;
  UINTN response = message.MaxResponseTime;
  if (response == 0) {
    v1_query_timer_ = kIgmpV1RouterPresentSeconds;
    response = 100;
  }
  const UINTN delay = response / 10;
  if (address == kAllSystemsGroup) return;
  for (ListNode* node = groups_.Forward; node != &groups_; node = node->Forward) {
    auto* group = reinterpret_cast<JoinedGroup*>(node);
    if (address != 0 && address != group->Address) continue;
    if (group->DelayTime == 0 || group->DelayTime > delay)
      group->DelayTime = std::max<UINTN>(delay, 1);
  }
}

void IgmpGroups::Tick() {
  if (v1_query_timer_ > 0) --v1_query_timer_;
  for (ListNode* node = groups_.Forward; node != &groups_; node = node->Forward) {
    auto* group = reinterpret_cast<JoinedGroup*>(node);
    if (group->DelayTime == 0 || --group->DelayTime > 0) continue;
    Report(*group);
    group->ReportedByUs = true;
  }
}

EFI_STATUS InstanceGroups(IgmpGroups& service, Vector<EFI_IPv4_ADDRESS>& groups, bool join,
                          std::optional<UINT32> group) {
  if (join) {
    const EFI_IPv4_ADDRESS address = NetworkOrder(*group);
    if (std::find(groups.begin(), groups.end(), address) != groups.end()) {
      return EFI_ALREADY_STARTED;
    }
    if (!groups.Reserve(groups.size() + 1)) return EFI_OUT_OF_RESOURCES;
    const EFI_STATUS status = service.Join(*group);
    if (EFI_ERROR(status)) return status;
    (void)groups.Append(address);
    return EFI_SUCCESS;
  }
  bool found = false;
  for (size_t index = groups.size(); index-- > 0;) {
    const UINT32 address = HostOrder(groups[index]);
    if (group && address != *group) continue;
    if (EFI_ERROR(service.Leave(address))) return EFI_DEVICE_ERROR;
    groups.Erase(index);
    found = true;
    if (group) break;
  }
  if (groups.empty()) groups = Vector<EFI_IPv4_ADDRESS>{};
  return group && !found ? EFI_NOT_FOUND : EFI_SUCCESS;
}
