// An IPv4 address on the link: frames sent through the managed network, next hops resolved
// through the interface's own ARP child, and the one receive the service keeps posted.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocator.h"
#include "network/ip4/ip4_service.h"
#include "network/lib/ip4_address.h"

namespace ip4 {

// Sends IPv4 frames over the managed network for one address and keeps one receive posted.
// TransmitFrame builds a token, finds the destination MAC and either hands the token to the link
// (sent_) or parks it in a queue for its next hop (arp_queues_) until ARP answers. Events of the
// link and of ARP are deferred to FrameSent, ArpResolved and FrameReceived, which finish the work
// and release the records. Frames and the receive hold pins on the interface, so once Drop has
// taken the last reference it is freed when pins_ is back at zero.
struct FrameToken {
  Interface* interface;
  Instance* instance;
  FrameDone done;
  PACKET_BUFFER* packet;
  void* context;
  UINT32 next_hop;
  EFI_MAC_ADDRESS destination;
  EFI_MAC_ADDRESS source;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA* data;  // behind the record, with its fragment table
};

// One unanswered ARP request and the frames that wait for it. ARP writes the answer into mac, so
// the record must stay where it is until the event came or the request was cancelled.
struct ArpWaitQueue {
  Interface* interface;
  Vector<FrameToken*> frames;
  EFI_EVENT resolved;
  EFI_IPv4_ADDRESS ip;
  EFI_MAC_ADDRESS mac;
};

struct ReceiveRequest {
  Interface* interface;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token;
};

namespace {

constexpr UINT16 kIpv4EtherType = 0x0800;

// The completions of the link: each event's notification leaves the work to a deferred
// procedure at callback priority.
void EFIAPI FrameSentDpc(void* context) {
  auto* token = static_cast<FrameToken*>(context);
  token->interface->FrameSent(token);
}

void EFIAPI ArpResolvedDpc(void* context) {
  auto* queue = static_cast<ArpWaitQueue*>(context);
  queue->interface->ArpResolved(queue);
}

void EFIAPI FrameReceivedDpc(void* context) {
  auto* request = static_cast<ReceiveRequest*>(context);
  request->interface->FrameReceived(request);
}

void EFIAPI OnFrameSent(EFI_EVENT, void* context) {
  static_cast<FrameToken*>(context)->interface->Owner().Defer(FrameSentDpc, context);
}

void EFIAPI OnArpResolved(EFI_EVENT, void* context) {
  static_cast<ArpWaitQueue*>(context)->interface->Owner().Defer(ArpResolvedDpc, context);
}

void EFIAPI OnFrameReceived(EFI_EVENT, void* context) {
  static_cast<ReceiveRequest*>(context)->interface->Owner().Defer(FrameReceivedDpc, context);
}

// Erases the first match; an item that is not in the list is no error.
template <typename T>
void Remove(Vector<T>& items, const T& item) {
  auto* found = std::find(items.begin(), items.end(), item);
  if (found != items.end()) items.Erase(static_cast<size_t>(found - items.begin()));
}

// Looks at the first length bytes, capped at the size of the field: with a length of 6, bytes 6
// and up do not count. A length of 0 gives true.
bool AllZero(const EFI_MAC_ADDRESS& mac, UINT32 length) {
  return std::all_of(mac.Addr, mac.Addr + std::min<UINT32>(length, sizeof(mac.Addr)),
                     [](UINT8 byte) { return byte == 0; });
}

}  // namespace

Interface* Interface::Make(Service& service) {
  void* memory = CurrentAllocator().Allocate(sizeof(Interface));
  if (memory == nullptr) return nullptr;
  auto* interface = new (memory) Interface(service);
  EFI_SIMPLE_NETWORK_MODE mode{};
  const EFI_STATUS status = service.Mnp()->GetModeData(service.Mnp(), nullptr, &mode);
  // A managed network child that is not configured yet answers EFI_NOT_STARTED, which must not
  // keep the interface from being made. The mode was zeroed, so whatever was not filled in reads
  // as zero.
  if (EFI_ERROR(status) && status != EFI_NOT_STARTED) {
    interface->~Interface();
    CurrentAllocator().Release(memory);
    return nullptr;
  }
  interface->mac_ = mode.CurrentAddress;
  interface->broadcast_mac_ = mode.BroadcastAddress;
  interface->hardware_length_ = mode.HwAddressSize;
  return interface;
}

// Does nothing without an ARP child, so SetAddress can call it before the first address as well as
// after a failed one.
void Interface::ReleaseArp() {
  if (arp_handle_ == nullptr) return;
  EFI_BOOT_SERVICES* boot = service_.Boot();
  EFI_GUID arp_guid = EFI_ARP_PROTOCOL_GUID;
  // The hold goes before the child does: a protocol uninstalled while held by driver makes the
  // firmware call the holder's Stop, and Driver::Stop answers for the default interface's ARP
  // child by rebuilding the interface.
  boot->CloseProtocol(arp_handle_, &arp_guid, service_.Image(), service_.Controller());
  EFI_GUID binding_guid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
  void* binding = nullptr;
  if (!EFI_ERROR(boot->OpenProtocol(service_.Controller(), &binding_guid, &binding,
                                    service_.Image(), service_.Controller(),
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    auto* arp_binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
    arp_binding->DestroyChild(arp_binding, arp_handle_);
  }
  // A null arp_ is what makes TransmitFrame refuse a unicast next hop.
  arp_ = nullptr;
  arp_handle_ = nullptr;
}

// Takes address and mask in host order. The ARP child is bound to one station address, so a change
// destroys the old child and makes a new one.
EFI_STATUS Interface::SetAddress(UINT32 ip, UINT32 mask) {
  ip_ = ip;
  mask_ = mask;
  ReleaseArp();
  // Without an address there is nothing for ARP to answer for. Broadcast and multicast frames
  // still go out, since they need no ARP; unicast ones fail with EFI_NO_MAPPING.
  if (ip == 0) {
    configured_ = true;
    return EFI_SUCCESS;
  }
  EFI_BOOT_SERVICES* boot = service_.Boot();
  EFI_GUID binding_guid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
  void* binding = nullptr;
  EFI_STATUS status =
      boot->OpenProtocol(service_.Controller(), &binding_guid, &binding, service_.Image(),
                         service_.Controller(), EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  auto* arp_binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
  status = arp_binding->CreateChild(arp_binding, &arp_handle_);
  if (EFI_ERROR(status)) {
    // ReleaseArp takes a handle that is not null for a child that exists.
    arp_handle_ = nullptr;
    return status;
  }
  EFI_GUID arp_guid = EFI_ARP_PROTOCOL_GUID;
  void* arp = nullptr;
  status = boot->OpenProtocol(arp_handle_, &arp_guid, &arp, service_.Image(), service_.Controller(),
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(status)) {
    arp_ = static_cast<EFI_ARP_PROTOCOL*>(arp);
    EFI_IPv4_ADDRESS station = NetworkOrder(ip);
    // The zeros leave entry lifetime, retry count and retry interval to the ARP driver's own
    // choice.
    EFI_ARP_CONFIG_DATA config{.SwAddressType = kIpv4EtherType,
                               .SwAddressLength = 4,
                               .StationAddress = &station,
                               .EntryTimeOut = 0,
                               .RetryCount = 0,
                               .RetryTimeOut = 0};
    status = arp_->Configure(arp_, &config);
  }
  if (EFI_ERROR(status)) {
    // Reached when the open failed as well as when Configure did; both leave a child that has to
    // be destroyed.
    ReleaseArp();
    return status;
  }
  configured_ = true;
  return EFI_SUCCESS;
}

// Hands a token with its destination filled in to the link. The caller must already hold the
// frame's pin, and on an error the token is still the caller's to finish.
EFI_STATUS Interface::SendNow(FrameToken* token) {
  // Listed before the transmit, because the link may complete the frame at once and FrameSent
  // takes it off this list.
  if (!sent_.Append(token)) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS status = service_.Mnp()->Transmit(service_.Mnp(), &token->token);
  if (EFI_ERROR(status)) Remove(sent_, token);
  return status;
}

// On EFI_SUCCESS the token owns the outcome and done reports it, possibly before this returns. On
// an error done is not called and the packet stays with the caller.
EFI_STATUS Interface::TransmitFrame(Instance* instance, PACKET_BUFFER* packet, UINT32 next_hop,
                                    FrameDone done, void* context) {
  UINT32 views = 0;
  for (UINT32 i = 0; i < packet->OpCount; ++i) views += packet->Ops[i].DataLength != 0 ? 1 : 0;
  // The transmit data already contains one fragment, so only the ones after it are added. Blocks
  // of 20, 0 and 1480 bytes give two views and room for one more fragment; no views at all must
  // not wrap below zero.
  const size_t data_size = sizeof(EFI_MANAGED_NETWORK_TRANSMIT_DATA) +
                           sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) * (views > 0 ? views - 1 : 0);
  // Token and transmit data share one block, so a single release frees both.
  void* memory = CurrentAllocator().Allocate(sizeof(FrameToken) + data_size);
  if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(memory, 0, sizeof(FrameToken) + data_size);
  auto* token = static_cast<FrameToken*>(memory);
  token->interface = this;
  token->instance = instance;
  token->done = done;
  token->packet = packet;
  token->context = context;
  token->next_hop = next_hop;
  token->source = mac_;
  token->data = reinterpret_cast<EFI_MANAGED_NETWORK_TRANSMIT_DATA*>(token + 1);
  // Points at the token's own field, so the address can be filled in later, even after a wait for
  // ARP.
  token->data->DestinationAddress = &token->destination;
  token->data->SourceAddress = &token->source;
  token->data->ProtocolType = kIpv4EtherType;
  token->data->DataLength = packet->DataLength;
  token->data->FragmentCount = static_cast<UINT16>(views);
  // i walks the packet's blocks and slot the table: with 20, 0 and 1480 bytes the third block
  // lands in slot 1. The table points into the packet, which must therefore live until done is
  // called.
  for (UINT32 i = 0, slot = 0; i < packet->OpCount; ++i) {
    if (packet->Ops[i].DataLength == 0) continue;
    token->data->FragmentTable[slot++] = {packet->Ops[i].DataLength, packet->Ops[i].DataStart};
  }
  // Marks the frame as pending; AbortFrames compares against this value to see whether a cancel
  // completed it.
  token->token.Status = EFI_NOT_READY;
  token->token.Packet.TxData = token->data;
  // Undoes the token alone. Pins and queue entries are the business of the place that fails.
  auto fail = [&](EFI_STATUS status) {
    if (token->token.Event != nullptr) service_.Boot()->CloseEvent(token->token.Event);
    CurrentAllocator().Release(memory);
    return status;
  };
  if (EFI_ERROR(service_.Boot()->CreateEvent(EVT_NOTIFY_SIGNAL, service_.CompletionTpl(),
                                             OnFrameSent, token, &token->token.Event))) {
    // Keeps fail from closing an event that was never created.
    token->token.Event = nullptr;
    return fail(EFI_OUT_OF_RESOURCES);
  }

  if (next_hop == 0xFFFFFFFF) {
    token->destination = broadcast_mac_;
  } else if (IsMulticastIpv4(next_hop)) {
    EFI_IP_ADDRESS group{};
    group.v4 = NetworkOrder(next_hop);
    const EFI_STATUS status =
        service_.Mnp()->McastIpToMac(service_.Mnp(), FALSE, &group, &token->destination);
    if (EFI_ERROR(status)) return fail(status);
  } else {
    // No ARP child means no address has been set, or its setup failed.
    if (arp_ == nullptr) return fail(EFI_NO_MAPPING);
    EFI_IPv4_ADDRESS target = NetworkOrder(next_hop);
    // Asked without an event first: a known address comes back at once and the frame goes straight
    // to SendNow, while EFI_NOT_READY means it has to wait.
    EFI_STATUS status = arp_->Request(arp_, &target, nullptr, &token->destination);
    if (status == EFI_NOT_READY) {
      for (ArpWaitQueue* queue : arp_queues_) {
        if (queue->ip != target) continue;
        if (!queue->frames.Append(token)) return fail(EFI_OUT_OF_RESOURCES);
        // Pins are counted per frame, not per queue; AbortFrames gives them back the same way.
        ++pins_;
        return EFI_SUCCESS;
      }
      void* queue_memory = CurrentAllocator().Allocate(sizeof(ArpWaitQueue));
      if (queue_memory == nullptr) return fail(EFI_OUT_OF_RESOURCES);
      // mac starts as zeros, and zeros are how ArpResolved recognises a request that failed.
      auto* queue = new (queue_memory) ArpWaitQueue{this, {}, nullptr, target, {}};
      auto free_queue = [&] {
        if (queue->resolved != nullptr) service_.Boot()->CloseEvent(queue->resolved);
        queue->~ArpWaitQueue();
        CurrentAllocator().Release(queue_memory);
      };
      // The list insertion comes last, so that a failure in any of the three leaves arp_queues_ as
      // it was.
      if (EFI_ERROR(service_.Boot()->CreateEvent(EVT_NOTIFY_SIGNAL, service_.CompletionTpl(),
                                                 OnArpResolved, queue, &queue->resolved)) ||
          !queue->frames.Append(token) || !arp_queues_.Insert(0, queue)) {
        free_queue();
        return fail(EFI_OUT_OF_RESOURCES);
      }
      status = arp_->Request(arp_, &target, queue->resolved, &queue->mac);
      // EFI_SUCCESS counts as waiting too: the answer arrived between the two requests, and the
      // event is signalled for it, so the frame leaves through ArpResolved.
      if (EFI_ERROR(status) && status != EFI_NOT_READY) {
        Remove(arp_queues_, queue);
        // Frees the queue but not the token inside it; fail does that.
        free_queue();
        return fail(status);
      }
      ++pins_;
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(status)) return fail(status);
  }
  // Pinned before it is handed over: its completion may run before SendNow returns.
  ++pins_;
  const EFI_STATUS status = SendNow(token);
  if (EFI_ERROR(status)) {
    // A plain decrement, not Unpin, so a failed send cannot free the interface under its caller.
    --pins_;
    return fail(status);
  }
  return EFI_SUCCESS;
}

void Interface::FrameSent(FrameToken* token) {
  // Off the list before done runs, so an abort started from the callback does not find this token
  // again.
  Remove(sent_, token);
  token->done(token->instance, token->packet, token->token.Status, token->context);
  service_.Boot()->CloseEvent(token->token.Event);
  CurrentAllocator().Release(token);
  // Last, since it may free the interface.
  Unpin();
}

void Interface::ArpResolved(ArpWaitQueue* queue) {
  // Frames handed to the link here may complete at once; the record stays until the walk ends.
  ++pins_;
  // Unlisted before any callback runs: a frame sent to the same hop from done starts a request of
  // its own instead of growing the list being walked, and AbortFrames cannot free this queue.
  Remove(arp_queues_, queue);
  const bool resolved = !AllZero(queue->mac, hardware_length_);
  for (FrameToken* token : queue->frames) {
    EFI_STATUS status = EFI_NO_MAPPING;
    if (resolved) {
      token->destination = queue->mac;
      status = SendNow(token);
      // Token and pin now belong to FrameSent.
      if (!EFI_ERROR(status)) continue;  // completes through the link
    } else if (mask_ == 0xFFFFFFFF) {
      // On a point-to-point address the next hop may only have been tried directly: retry
      // through the gateway of the route the decision came from.
      RouteTable* table = token->instance != nullptr && token->instance->Routes() != nullptr
                              ? token->instance->Routes()
                              : service_.DefaultRouteTable();
      RouteDecision* decision = LookupDecision(table, token->next_hop, ip_);
      if (decision == nullptr && table != service_.DefaultRouteTable()) {
        decision = LookupDecision(service_.DefaultRouteTable(), token->next_hop, ip_);
      }
      // A gateway equal to the hop that just failed would only fail again, and zero names no
      // gateway.
      if (decision != nullptr && decision->Tag != nullptr &&
          decision->Tag->NextHop != token->next_hop && decision->Tag->NextHop != 0) {
        decision->NextHop = decision->Tag->NextHop;
        status = TransmitFrame(token->instance, token->packet, decision->NextHop, token->done,
                               token->context);
        ReleaseRouteEntry(decision);
        if (!EFI_ERROR(status)) {
          // The retry made its own token with its own pin and took done along, so the old token
          // goes without calling it.
          service_.Boot()->CloseEvent(token->token.Event);
          CurrentAllocator().Release(token);
          Unpin();
          continue;
        }
      } else if (decision != nullptr) {
        ReleaseRouteEntry(decision);
      }
    }
    // The status is EFI_NO_MAPPING for an unanswered hop, otherwise the error of the send or of
    // the retry.
    token->done(token->instance, token->packet, status, token->context);
    service_.Boot()->CloseEvent(token->token.Event);
    CurrentAllocator().Release(token);
    Unpin();
  }
  service_.Boot()->CloseEvent(queue->resolved);
  queue->~ArpWaitQueue();
  CurrentAllocator().Release(queue);
  // Pairs with the pin taken at the top.
  Unpin();
}

namespace {

// Selects frames for an abort. kService ignores value and picks frames without an instance;
// kPacketOrContext lets a caller name a frame by either pointer it passed in.
bool Matches(const FrameToken& token, Interface::FrameMatch match, const void* value) {
  switch (match) {
    case Interface::FrameMatch::kAll:
      return true;
    case Interface::FrameMatch::kInstance:
      return token.instance == value;
    case Interface::FrameMatch::kService:
      return token.instance == nullptr;
    case Interface::FrameMatch::kPacketOrContext:
      return token.packet == value || token.context == value;
  }
  return false;
}

}  // namespace

// Parked frames are finished here with the given status. Frames already on the link are cancelled
// and report the status the link gives them.
void Interface::AbortFrames(EFI_STATUS status, FrameMatch match, const void* value) {
  // Walks backwards, so erasing an entry moves only those already visited. Three queues are taken
  // as 2, 1, 0, and an empty list is never entered.
  for (size_t q = arp_queues_.size(); q-- > 0;) {
    ArpWaitQueue* queue = arp_queues_[q];
    for (size_t i = queue->frames.size(); i-- > 0;) {
      FrameToken* token = queue->frames[i];
      if (!Matches(*token, match, value)) continue;
      queue->frames.Erase(i);
      token->done(token->instance, token->packet, status, token->context);
      service_.Boot()->CloseEvent(token->token.Event);
      CurrentAllocator().Release(token);
      --pins_;
    }
    if (queue->frames.empty()) {
      // ARP was given the address of queue->mac, so the request is cancelled before the queue is
      // freed.
      if (arp_ != nullptr) arp_->Cancel(arp_, &queue->ip, queue->resolved);
      arp_queues_.Erase(q);
      service_.Boot()->CloseEvent(queue->resolved);
      queue->~ArpWaitQueue();
      CurrentAllocator().Release(queue);
    }
  }
  // The link completes a cancelled frame through its event, later; copy the list first, since
  // a link that completes at once changes it.
  Vector<FrameToken*> matching;
  for (FrameToken* token : sent_) {
    if (Matches(*token, match, value)) (void)matching.Append(token);
  }
  for (FrameToken* token : matching) {
    // With the notification held back, a link that finished the frame as it cancelled it has
    // only queued the completion: it runs now, and closing the event drops the queued one, so
    // that callers see their tokens done when the cancel returns.
    const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_NOTIFY);
    service_.Mnp()->Cancel(service_.Mnp(), &token->token);
    // FrameSent gives back the frame's pin and service_ is read again afterwards, so aborting on a
    // dropped interface needs a pin held by the caller, as Drop does.
    if (token->token.Status != EFI_NOT_READY) FrameSent(token);
    service_.Boot()->RestoreTPL(old);
  }
}

// Posts the receive unless one is outstanding or the interface has been dropped. A completed
// request is not posted again by itself: another call is needed for the next frame.
EFI_STATUS Interface::StartReceive() {
  if (receive_ != nullptr) return EFI_ALREADY_STARTED;
  if (dropped_) return EFI_NOT_STARTED;
  auto* request = static_cast<ReceiveRequest*>(CurrentAllocator().Allocate(sizeof(ReceiveRequest)));
  if (request == nullptr) return EFI_OUT_OF_RESOURCES;
  *request = {this, {}};
  request->token.Status = EFI_NOT_READY;
  EFI_STATUS status = service_.Boot()->CreateEvent(EVT_NOTIFY_SIGNAL, service_.CompletionTpl(),
                                                   OnFrameReceived, request, &request->token.Event);
  if (!EFI_ERROR(status)) {
    // Recorded and pinned before the link gets the request, as a frame may arrive before Receive
    // returns; a failure takes both back.
    receive_ = request;
    ++pins_;
    status = service_.Mnp()->Receive(service_.Mnp(), &request->token);
    if (!EFI_ERROR(status)) return EFI_SUCCESS;
    receive_ = nullptr;
    --pins_;
    service_.Boot()->CloseEvent(request->token.Event);
  }
  CurrentAllocator().Release(request);
  return status;
}

void Interface::CancelReceive() {
  ReceiveRequest* request = receive_;
  if (request == nullptr) return;
  // Cleared first, so the interface counts as not receiving whether the link finishes the request
  // now or later through its event.
  receive_ = nullptr;
  // Kept in a local, because FrameReceived may free the interface before the priority is restored.
  EFI_BOOT_SERVICES* boot = service_.Boot();
  const EFI_TPL old = boot->RaiseTPL(TPL_NOTIFY);
  service_.Mnp()->Cancel(service_.Mnp(), &request->token);
  if (request->token.Status != EFI_NOT_READY) FrameReceived(request);
  boot->RestoreTPL(old);
}

namespace {

// What it takes to give a buffer back to the link. It refers to no interface, so a packet may
// outlive the one it came through.
struct ReceivedFrame {
  EFI_BOOT_SERVICES* boot;
  EFI_EVENT recycle;
};

void ReturnFrame(void* context) {
  auto* frame = static_cast<ReceivedFrame*>(context);
  frame->boot->SignalEvent(frame->recycle);
  CurrentAllocator().Release(frame);
}

}  // namespace

void Interface::FrameReceived(ReceiveRequest* request) {
  // After a cancel the field is already empty, or holds a newer request that must stay.
  if (receive_ == request) receive_ = nullptr;
  // The record may go with the last pin below: only locals are used after FreeIfDone.
  Service& service = service_;
  EFI_BOOT_SERVICES* boot = service.Boot();
  const EFI_STATUS status = request->token.Status;
  EFI_MANAGED_NETWORK_RECEIVE_DATA* data = request->token.Packet.RxData;
  boot->CloseEvent(request->token.Event);
  CurrentAllocator().Release(request);
  --pins_;
  // Read now, because FreeIfDone may free the interface.
  const bool gone = dropped_;
  if (EFI_ERROR(status) || data == nullptr) {
    FreeIfDone();
    // A completion that claims success without data is reported as EFI_DEVICE_ERROR. A dropped
    // interface reports neither case to the service.
    if (!gone) service.AcceptFrame(nullptr, EFI_ERROR(status) ? status : EFI_DEVICE_ERROR, 0);
    return;
  }
  auto* frame = static_cast<ReceivedFrame*>(CurrentAllocator().Allocate(sizeof(ReceivedFrame)));
  PACKET_BUFFER* packet = nullptr;
  if (frame != nullptr) {
    *frame = {boot, data->RecycleEvent};
    PACKET_FRAGMENT fragment{data->DataLength, static_cast<UINT8*>(data->PacketData)};
    // ReturnFrame goes along as the packet's release callback; the link gets its buffer back when
    // that runs.
    packet = PacketFromFragments(&fragment, 1, 0, kIp4MaxHeaderLength, ReturnFrame, frame);
    if (packet == nullptr) CurrentAllocator().Release(frame);
  }
  if (packet == nullptr) {
    // Memory is short for this frame: it goes back and the adapter keeps listening.
    boot->SignalEvent(data->RecycleEvent);
    FreeIfDone();
    // Goes through the service's default interface, since this one may just have been freed.
    if (!gone && service.DefaultInterface() != nullptr) {
      (void)service.DefaultInterface()->StartReceive();
    }
    return;
  }
  UINTN flags = 0;
  if (data->BroadcastFlag) flags |= kLinkBroadcast;
  if (data->MulticastFlag) flags |= kLinkMulticast;
  if (data->PromiscuousFlag) flags |= kLinkPromiscuous;
  FreeIfDone();
  service.AcceptFrame(packet, EFI_SUCCESS, flags);
}

// Gives back one reference; a null instance stands for one that no instance held. All but the last
// call end after the instance's frames are aborted.
void Interface::Drop(Instance* instance) {
  if (instance != nullptr) {
    AbortFrames(EFI_ABORTED, FrameMatch::kInstance, instance);
    Remove(instances_, instance);
  }
  if (--references_ > 0) return;
  // Set before the cancels, so that a receive ending inside them is not reported as an error and
  // StartReceive refuses to post another.
  dropped_ = true;
  ++pins_;  // completions that run inside the cancels below must not free the record yet
  AbortFrames(EFI_ABORTED, FrameMatch::kService, nullptr);
  CancelReceive();
  // After AbortFrames, which needs arp_ to cancel the waiting requests.
  ReleaseArp();
  Remove(service_.Interfaces(), this);
  Unpin();
}

// May free the interface, so a caller must not touch a member after it unless it holds another
// pin.
void Interface::Unpin() {
  --pins_;
  FreeIfDone();
}

void Interface::FreeIfDone() {
  // Completions of frames and of the receive still come after the last reference went: the
  // record stays until the link has given all of them back.
  if (!dropped_ || pins_ > 0) return;
  this->~Interface();
  CurrentAllocator().Release(this);
}

}  // namespace ip4
