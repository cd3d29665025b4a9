// A simulated adapter for the IPv4 driver: the managed-network and ARP service bindings on one
// controller handle, with children that record what is sent and take frames the test injects.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "base/protocol.h"
#include "uefi/arp.h"
#include "uefi/managed_network.h"

// Puts two service bindings on one handle and serves the managed-network children from one shared
// protocol instance and the ARP children from another, so settings, the posted receive and waiting
// ARP requests belong to the link and not to a child. A driver creates children, configures and
// posts a receive token; the test then calls Inject or Resolve to complete what waits, by
// signalling the driver's event. Transmit completes at once and leaves a flattened copy in `sent`.
// There is a single receive slot, so the driver has to post again after each injected frame.
class SimLink {
 public:
  struct Frame {
    EFI_MAC_ADDRESS destination;
    std::vector<UINT8> bytes;
  };

  static constexpr EFI_MAC_ADDRESS kMac = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
  static constexpr EFI_MAC_ADDRESS kPeerMac = {{0x52, 0x55, 0x0A, 0x00, 0x02, 0x02}};

  // `controller` starts null, so the first install creates the handle and the second adds ARP to
  // that same handle. The binding members are declared further down but are already built when
  // this body runs.
  explicit SimLink(EFI_BOOT_SERVICES* boot) : boot_(boot) {
    EFI_GUID mnp = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_GUID arp = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
    boot_->InstallProtocolInterface(&controller, &mnp, EFI_NATIVE_INTERFACE, mnp_binding_.get());
    boot_->InstallProtocolInterface(&controller, &arp, EFI_NATIVE_INTERFACE, arp_binding_.get());
  }

  EFI_HANDLE controller = nullptr;
  std::vector<Frame> sent;
  std::vector<EFI_MAC_ADDRESS> joined;
  // Holds the last settings given; a reset with null leaves them here and clears only
  // `configured`.
  EFI_MANAGED_NETWORK_CONFIG_DATA config{};
  bool configured = false;
  // Reported through GetModeData alone; Transmit and Inject work the same with it false.
  bool media = true;
  // Goes up once for each recycle event the driver signals, so a test can compare it with the
  // number of frames it injected.
  int recycled = 0;
  int arp_requests = 0;
  // An address found here is answered at once; one that is absent waits for Resolve.
  std::map<UINT32, EFI_MAC_ADDRESS> neighbours;  // by network-order address bytes
  int mnp_children = 0, arp_children = 0;
  EFI_HANDLE last_arp = nullptr;  // the ARP child made last

  // Hands a frame to the posted receive; false when none is posted.
  bool Inject(std::vector<UINT8> bytes, bool broadcast = false) {
    if (receive_ == nullptr) return false;
    // Frame bytes and receive data sit behind unique_ptr and are kept as long as the link, so the
    // pointers given to the driver stay good when these vectors grow.
    frames_.push_back(std::make_unique<std::vector<UINT8>>(std::move(bytes)));
    auto data = std::make_unique<EFI_MANAGED_NETWORK_RECEIVE_DATA>();
    *data = {};
    // Each frame has a recycle event of its own, as the link gives them.
    boot_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountRecycle, this, &data->RecycleEvent);
    // Both lengths cover the whole vector and the header fields stay zero, so `bytes` starts at
    // the IPv4 header, with no Ethernet header before it.
    data->PacketLength = data->DataLength = static_cast<UINT32>(frames_.back()->size());
    data->BroadcastFlag = broadcast;
    data->ProtocolType = 0x0800;
    data->PacketData = frames_.back()->data();
    // The slot is emptied before the signal, so a notify function can post its next receive from
    // inside the event. Were it still full, Receive would answer EFI_ACCESS_DENIED.
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token = std::exchange(receive_, nullptr);
    token->Status = EFI_SUCCESS;
    token->Packet.RxData = data.get();
    received_.push_back(std::move(data));
    boot_->SignalEvent(token->Event);
    return true;
  }

  // Completes the ARP requests waiting for `ip` with `mac` (all zeros: failed).
  void Resolve(UINT32 ip, EFI_MAC_ADDRESS mac) {
    for (auto at = pending_.begin(); at != pending_.end();) {
      if (at->ip != ip) {
        ++at;
        continue;
      }
      // The address goes into the requester's buffer before the signal, because the notify
      // function may read it at once.
      std::memcpy(at->mac, &mac, 6);
      boot_->SignalEvent(at->event);
      at = pending_.erase(at);
    }
  }

  bool ReceivePosted() const { return receive_ != nullptr; }

 private:
  // `mac` points into the requester's memory, which has to stay valid until Resolve writes there
  // or ArpCancel drops the entry.
  struct Pending {
    UINT32 ip;
    EFI_EVENT event;
    void* mac;
  };

  // With a null `*child` the install makes a new handle, otherwise it adds to the one given. The
  // count is raised after the install, so a failed one is not counted.
  template <typename Protocol>
  Result<> Install(EFI_HANDLE* child, EFI_GUID guid, Protocol* protocol, int& count) {
    TRY_STATUS(boot_->InstallProtocolInterface(child, &guid, EFI_NATIVE_INTERFACE, protocol));
    ++count;
    return {};
  }
  Result<> CreateMnp(EFI_HANDLE* child) {
    return Install(child, EFI_MANAGED_NETWORK_PROTOCOL_GUID, mnp_.get(), mnp_children);
  }
  Result<> DestroyMnp(EFI_HANDLE child) {
    EFI_GUID guid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
    // Uninstalling needs the same interface pointer that was installed, which works for each child
    // because they share one instance.
    TRY_STATUS(boot_->UninstallProtocolInterface(child, &guid, mnp_.get()));
    --mnp_children;
    return {};
  }
  Result<> CreateArp(EFI_HANDLE* child) {
    TRY(Install(child, EFI_ARP_PROTOCOL_GUID, arp_.get(), arp_children));
    last_arp = *child;
    return {};
  }
  Result<> DestroyArp(EFI_HANDLE child) {
    EFI_GUID guid = EFI_ARP_PROTOCOL_GUID;
    TRY_STATUS(boot_->UninstallProtocolInterface(child, &guid, arp_.get()));
    --arp_children;
    return {};
  }

  // Fills both outputs even when the result is EFI_NOT_STARTED, so a driver can read the MAC
  // address and packet size before it configures anything.
  Result<> GetModeData(EFI_MANAGED_NETWORK_CONFIG_DATA* mnp, EFI_SIMPLE_NETWORK_MODE* snp) {
    if (mnp != nullptr) *mnp = config;
    if (snp != nullptr) {
      *snp = {};
      snp->State = EfiSimpleNetworkInitialized;
      snp->HwAddressSize = 6;
      snp->MediaHeaderSize = 14;
      snp->MaxPacketSize = 1500;
      snp->CurrentAddress = kMac;
      std::memset(snp->BroadcastAddress.Addr, 0xFF, 6);
      snp->IfType = 1;
      snp->MediaPresentSupported = TRUE;
      snp->MediaPresent = media;
    }
    return configured ? Result<>{} : Failure(EFI_NOT_STARTED);
  }
  Result<> Configure(EFI_MANAGED_NETWORK_CONFIG_DATA* data) {
    configured = data != nullptr;
    if (data != nullptr) config = *data;
    // A reset completes the posted receive as aborted, so its owner is told; new settings leave a
    // posted receive in place.
    if (data == nullptr && receive_ != nullptr) {
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token = std::exchange(receive_, nullptr);
      token->Status = EFI_ABORTED;
      boot_->SignalEvent(token->Event);
    }
    return {};
  }
  Result<> McastIpToMac(BOOLEAN, EFI_IP_ADDRESS* ip, EFI_MAC_ADDRESS* mac) {
    *mac = {{0x01, 0x00, 0x5E, static_cast<UINT8>(ip->v4.Addr[1] & 0x7F), ip->v4.Addr[2],
             ip->v4.Addr[3]}};
    return {};
  }
  Result<> Groups(BOOLEAN join, EFI_MAC_ADDRESS* mac) {
    // Leaving a group removes nothing from `joined`, so the list shows what was ever joined,
    // duplicates included.
    if (join) joined.push_back(*mac);
    return {};
  }
  Result<> Transmit(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) {
    const EFI_MANAGED_NETWORK_TRANSMIT_DATA* data = token->Packet.TxData;
    Frame frame{*data->DestinationAddress, {}};
    for (UINT16 i = 0; i < data->FragmentCount; ++i) {
      const auto* bytes = static_cast<const UINT8*>(data->FragmentTable[i].FragmentBuffer);
      frame.bytes.insert(frame.bytes.end(), bytes, bytes + data->FragmentTable[i].FragmentLength);
    }
    // Fragments of 20 and 8 bytes need a DataLength of 28. On a mismatch nothing is recorded and
    // the event is not signalled.
    if (frame.bytes.size() != data->DataLength) return Failure(EFI_INVALID_PARAMETER);
    sent.push_back(std::move(frame));
    token->Status = EFI_SUCCESS;
    boot_->SignalEvent(token->Event);
    return {};
  }
  Result<> Receive(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) {
    if (receive_ != nullptr) return Failure(EFI_ACCESS_DENIED);
    receive_ = token;
    return {};
  }
  Result<> Cancel(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) {
    // A null token means whatever is posted, so it passes this check and needs the next one for an
    // empty slot.
    if (token != nullptr && token != receive_) return Failure(EFI_NOT_FOUND);
    if (receive_ == nullptr) return Failure(EFI_NOT_FOUND);
    receive_->Status = EFI_ABORTED;
    boot_->SignalEvent(std::exchange(receive_, nullptr)->Event);
    return {};
  }
  Result<> Poll() { return {}; }

  Result<> ArpConfigure(EFI_ARP_CONFIG_DATA*) { return {}; }
  Result<> ArpAdd(BOOLEAN, void*, void*, UINT32, BOOLEAN) { return Failure(EFI_UNSUPPORTED); }
  Result<> ArpFind(BOOLEAN, void*, UINT32*, UINT32*, EFI_ARP_FIND_DATA**, BOOLEAN) {
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> ArpDelete(BOOLEAN, void*) { return Failure(EFI_UNSUPPORTED); }
  Result<> ArpFlush() { return {}; }
  // A miss returns EFI_NOT_READY whether or not it was queued. Without an event nothing is kept,
  // and the caller has to ask again.
  Result<> ArpRequest(void* target, EFI_EVENT event, void* mac) {
    ++arp_requests;
    UINT32 ip;
    std::memcpy(&ip, target, 4);
    if (auto found = neighbours.find(ip); found != neighbours.end()) {
      std::memcpy(mac, &found->second, 6);
      if (event != nullptr) boot_->SignalEvent(event);
      return {};
    }
    if (event != nullptr) pending_.push_back({ip, event, mac});
    return Failure(EFI_NOT_READY);
  }
  Result<> ArpCancel(void* target, EFI_EVENT event) {
    UINT32 ip;
    std::memcpy(&ip, target, 4);
    // Address and event must both match, so another requester waiting for the same address keeps
    // its entry. The removed event is not signalled.
    std::erase_if(pending_, [&](const Pending& p) { return p.ip == ip && p.event == event; });
    return {};
  }

  static void EFIAPI CountRecycle(EFI_EVENT event, void* self) {
    auto* link = static_cast<SimLink*>(self);
    ++link->recycled;
    // The event is closed on its first signal, so a driver may signal each frame's recycle event
    // once only.
    link->boot_->CloseEvent(event);
  }

  EFI_BOOT_SERVICES* boot_;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN* receive_ = nullptr;
  std::vector<std::unique_ptr<std::vector<UINT8>>> frames_;
  std::vector<std::unique_ptr<EFI_MANAGED_NETWORK_RECEIVE_DATA>> received_;
  std::vector<Pending> pending_;

  // The instances are built with `this`, and their addresses are installed on handles, so the link
  // has to stay where it was constructed.
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> mnp_binding_{
      this,
      {.CreateChild = Thunk<&SimLink::CreateMnp>{}, .DestroyChild = Thunk<&SimLink::DestroyMnp>{}}};
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> arp_binding_{
      this,
      {.CreateChild = Thunk<&SimLink::CreateArp>{}, .DestroyChild = Thunk<&SimLink::DestroyArp>{}}};
  ProtocolInstance<EFI_MANAGED_NETWORK_PROTOCOL> mnp_{
      this,
      {.GetModeData = Thunk<&SimLink::GetModeData>{},
       .Configure = Thunk<&SimLink::Configure>{},
       .McastIpToMac = Thunk<&SimLink::McastIpToMac>{},
       .Groups = Thunk<&SimLink::Groups>{},
       .Transmit = Thunk<&SimLink::Transmit>{},
       .Receive = Thunk<&SimLink::Receive>{},
       .Cancel = Thunk<&SimLink::Cancel>{},
       .Poll = Thunk<&SimLink::Poll>{}}};
  ProtocolInstance<EFI_ARP_PROTOCOL> arp_{this,
                                          {.Configure = Thunk<&SimLink::ArpConfigure>{},
                                           .Add = Thunk<&SimLink::ArpAdd>{},
                                           .Find = Thunk<&SimLink::ArpFind>{},
                                           .Delete = Thunk<&SimLink::ArpDelete>{},
                                           .Flush = Thunk<&SimLink::ArpFlush>{},
                                           .Request = Thunk<&SimLink::ArpRequest>{},
                                           .Cancel = Thunk<&SimLink::ArpCancel>{}}};
};
