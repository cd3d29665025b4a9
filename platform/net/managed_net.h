// The managed network and ARP over one simple network interface: a driver that gives every
// network interface the managed-network and ARP service bindings. Frames are polled from the
// interface by a periodic timer and by Poll, filtered by each child's configuration and handed
// to its receive tokens; ARP answers for the addresses of its children, resolves next hops with
// a cache and reports a failed resolution by signalling with the address left zero. The VLAN
// configuration protocol on the interface makes a child handle for each 802.1Q VLAN, with its own
// managed network and ARP; their frames carry the tag on the wire, and the list of VLANs is kept
// in a variable named by the interface's hardware address.
#pragma once

#include "base/buffer.h"
#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/arp.h"
#include "uefi/dpc.h"
#include "uefi/managed_network.h"
#include "uefi/simple_network.h"
#include "uefi/vlan_config.h"

namespace net {

class Link;

// One managed-network child.
class MnpChild {
 public:
  explicit MnpChild(Link& link) : link_(link) {}
  ~MnpChild();
  MnpChild(const MnpChild&) = delete;
  MnpChild& operator=(const MnpChild&) = delete;
  EFI_MANAGED_NETWORK_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE& Handle() { return handle_; }
  // Offers a frame (the whole Ethernet frame); the child keeps a copy when it wants it.
  void Offer(const UINT8* frame, UINT32 length, bool broadcast, bool multicast);
  void Reset();

 private:
  Result<> GetModeData(EFI_MANAGED_NETWORK_CONFIG_DATA* config, EFI_SIMPLE_NETWORK_MODE* mode);
  Result<> Configure(EFI_MANAGED_NETWORK_CONFIG_DATA* config);
  Result<> McastIpToMac(BOOLEAN ipv6, EFI_IP_ADDRESS* ip, EFI_MAC_ADDRESS* mac);
  Result<> Groups(BOOLEAN join, EFI_MAC_ADDRESS* mac);
  Result<> Transmit(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token);
  Result<> Receive(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token);
  Result<> Cancel(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token);
  Result<> Poll();
  void Deliver();

 public:
  struct Pending;

 private:
  // A record for the next frame: one the consumer gave back, or a new one.
  Pending* TakeSpare();
  void Reclaim();

 private:
  Link& link_;
  EFI_HANDLE handle_ = nullptr;
  bool configured_ = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA config_{};
  Vector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN*> receives_;
  // Frames queued for the consumer, frames it holds, and records ready for the next frames:
  // each record keeps its copy of a frame and its recycle event, so that a frame costs neither
  // an allocation nor an event.
  Vector<Pending*> pending_;
  Vector<Pending*> delivered_;
  Vector<Pending*> spare_;
  Vector<EFI_MAC_ADDRESS> groups_;

 public:
  const Vector<EFI_MAC_ADDRESS>& JoinedGroups() const { return groups_; }

 private:
  ProtocolInstance<EFI_MANAGED_NETWORK_PROTOCOL> protocol_{
      this,
      {.GetModeData = Thunk<&MnpChild::GetModeData>{},
       .Configure = Thunk<&MnpChild::Configure>{},
       .McastIpToMac = Thunk<&MnpChild::McastIpToMac>{},
       .Groups = Thunk<&MnpChild::Groups>{},
       .Transmit = Thunk<&MnpChild::Transmit>{},
       .Receive = Thunk<&MnpChild::Receive>{},
       .Cancel = Thunk<&MnpChild::Cancel>{},
       .Poll = Thunk<&MnpChild::Poll>{}}};
};

// One ARP child: its station address, and the requests it waits on.
class ArpChild {
 public:
  explicit ArpChild(Link& link) : link_(link) {}
  EFI_ARP_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE& Handle() { return handle_; }
  bool Owns(const UINT8* ip) const;
  // A mapping was learnt; waiting requests for it complete.
  void Learnt(const UINT8* ip, const UINT8* mac);
  // One second passes: requests are sent again, and given up after their retries.
  void Tick();
  void Reset();

 private:
  Result<> Configure(EFI_ARP_CONFIG_DATA* config);
  Result<> Add(BOOLEAN deny, void* ip, void* mac, UINT32 timeout, BOOLEAN overwrite);
  Result<> Find(BOOLEAN by_ip, void* address, UINT32* entry_length, UINT32* count,
                EFI_ARP_FIND_DATA** entries, BOOLEAN refresh);
  Result<> Delete(BOOLEAN by_ip, void* address);
  Result<> Flush();
  Result<> Request(void* ip, EFI_EVENT event, void* mac);
  Result<> CancelMember(void* ip, EFI_EVENT event);

  struct Waiting {
    UINT8 ip[4];
    EFI_EVENT event;
    UINT8* mac;
    UINT32 tries;
  };
  Link& link_;
  EFI_HANDLE handle_ = nullptr;
  bool configured_ = false;
  UINT8 station_[4] = {};
  Vector<Waiting> waiting_;
  ProtocolInstance<EFI_ARP_PROTOCOL> protocol_{this,
                                               {.Configure = Thunk<&ArpChild::Configure>{},
                                                .Add = Thunk<&ArpChild::Add>{},
                                                .Find = Thunk<&ArpChild::Find>{},
                                                .Delete = Thunk<&ArpChild::Delete>{},
                                                .Flush = Thunk<&ArpChild::Flush>{},
                                                .Request = Thunk<&ArpChild::Request>{},
                                                .Cancel = Thunk<&ArpChild::CancelMember>{}}};
};

// Everything the driver keeps for one network interface.
class Link {
 public:
  // The link of the interface itself (`port` null) or of one VLAN on the port's wire.
  Link(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller, EFI_SIMPLE_NETWORK_PROTOCOL* snp,
       EFI_DPC_PROTOCOL* dpc = nullptr, Link* port = nullptr, UINT16 tci = 0)
      : boot_(boot), controller_(controller), snp_(snp), dpc_(dpc), port_(port), tci_(tci) {}
  ~Link();
  Result<> Start();

  UINT16 VlanId() const { return tci_ & kVlanIdMask; }
  UINT8 Priority() const { return static_cast<UINT8>(tci_ >> 13); }
  void SetPriority(UINT8 priority) { tci_ = static_cast<UINT16>(VlanId() | priority << 13); }
  EFI_HANDLE& Handle() { return controller_; }
  static constexpr UINT16 kVlanIdMask = 0x0FFF;

  EFI_BOOT_SERVICES* Boot() const { return boot_; }
  EFI_HANDLE Controller() const { return controller_; }
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp() const { return snp_; }
  EFI_SERVICE_BINDING_PROTOCOL* MnpBinding() { return mnp_binding_.get(); }
  EFI_SERVICE_BINDING_PROTOCOL* ArpBinding() { return arp_binding_.get(); }
  bool HasChildren() const { return !mnp_children_.empty() || !arp_children_.empty(); }

  // Reads every waiting frame from the interface and hands it out.
  void PollFrames();
  EFI_STATUS SendFrame(const EFI_MAC_ADDRESS& destination, UINT16 type, const UINT8* data,
                       UINT32 length);
  void SendArp(UINT16 operation, const UINT8* target_mac, const UINT8* target_ip,
               const UINT8* sender_ip);
  // The cached hardware address of `ip`, if known.
  const UINT8* Lookup(const UINT8* ip) const;
  void Learn(const UINT8* ip, const UINT8* mac);
  void UpdateMulticast();
  const Vector<MnpChild*>& MnpChildren() const { return mnp_children_; }
  EFI_STATUS RefreshMode();
  // Runs the procedures that the completions just signalled have queued.
  void DispatchDeferred() {
    if (dpc_ != nullptr) dpc_->DispatchDpc(dpc_);
  }

 private:
  // A new child of the kind with its protocol on `handle` (a new handle when null), kept in
  // `children`.
  template <typename Child>
  Result<> AddChild(EFI_HANDLE* handle, const EFI_GUID& protocol, Vector<Child*>& children);
  Result<> CreateMnp(EFI_HANDLE* child);
  Result<> DestroyMnp(EFI_HANDLE child);
  Result<> CreateArp(EFI_HANDLE* child);
  Result<> DestroyArp(EFI_HANDLE child);
  void HandleArp(const UINT8* packet, UINT32 length);
  // A frame of this link, without its tag.
  void Accept(const UINT8* frame, UINT32 length);
  Link* VlanLink(UINT16 id);
  static void EFIAPI PollTick(EFI_EVENT, void* self);

  struct CacheEntry {
    UINT8 ip[4];
    UINT8 mac[6];
  };
  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE controller_;
  EFI_SIMPLE_NETWORK_PROTOCOL* snp_;
  EFI_DPC_PROTOCOL* dpc_;
  Link* port_;
  UINT16 tci_;

 public:
  Vector<Link*> vlans_;  // on the port: the VLAN links, which the driver owns

 private:
  EFI_EVENT poll_timer_ = nullptr, arp_timer_ = nullptr;
  bool polling_ = false;
  Vector<MnpChild*> mnp_children_;
  Vector<ArpChild*> arp_children_;
  Vector<CacheEntry> cache_;
  Buffer frame_, transmit_;
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> mnp_binding_{
      this, {.CreateChild = Thunk<&Link::CreateMnp>{}, .DestroyChild = Thunk<&Link::DestroyMnp>{}}};
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> arp_binding_{
      this, {.CreateChild = Thunk<&Link::CreateArp>{}, .DestroyChild = Thunk<&Link::DestroyArp>{}}};
};

class ManagedNetDriver;

// The VLANs of one interface: the configuration protocol, the child handles and the variable.
class VlanSet {
 public:
  VlanSet(ManagedNetDriver& driver, Link& port, EFI_RUNTIME_SERVICES* runtime)
      : driver_(driver), port_(port), runtime_(runtime) {}
  ~VlanSet();
  EFI_VLAN_CONFIG_PROTOCOL* Protocol() { return protocol_.get(); }
  // Makes the VLANs the variable lists; a damaged variable is deleted.
  void Load();
  // Takes away every VLAN child; false when a driver above one would not let go.
  bool RemoveAll();
  bool Owns(EFI_HANDLE child) const;

 private:
  struct Vlan {
    Owned<Link> link;
    Buffer path;
  };
  Result<> Set(UINT16 id, UINT8 priority);
  Result<> Find(UINT16* id, UINT16* count, EFI_VLAN_FIND_DATA** entries);
  Result<> Remove(UINT16 id);
  Result<> Add(UINT16 id, UINT8 priority);
  Result<> Drop(size_t index);
  Result<WideString> VariableName() const;
  void Store();

  ManagedNetDriver& driver_;
  Link& port_;
  EFI_RUNTIME_SERVICES* runtime_;
  Vector<Vlan> vlans_;
  ProtocolInstance<EFI_VLAN_CONFIG_PROTOCOL> protocol_{this,
                                                       {.Set = Thunk<&VlanSet::Set>{},
                                                        .Find = Thunk<&VlanSet::Find>{},
                                                        .Remove = Thunk<&VlanSet::Remove>{}}};
};

class ManagedNetDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  explicit ManagedNetDriver(EFI_RUNTIME_SERVICES* runtime = nullptr)
      : UefiDriver(kVersion, u"Managed network and ARP"), runtime_(runtime) {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

  EFI_DPC_PROTOCOL* Dpc() const { return dpc_; }

 private:
  struct Bound {
    EFI_HANDLE controller;
    Owned<Link> link;
    Owned<VlanSet> vlans;
  };
  EFI_RUNTIME_SERVICES* runtime_;
  Vector<Bound> bound_;
  EFI_DPC_PROTOCOL* dpc_ = nullptr;
};

}  // namespace net
