// The IPv4 driver's records: one Service per adapter (its managed-network child, default
// interface and route table, reassembly, IGMP groups, configuration and timers), the Interfaces
// that bind an address to the link, and the Instances handed out as EFI_IP4_PROTOCOL children.
#pragma once

#include <optional>

#include "base/protocol.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "network/ip4/config2.h"
#include "network/ip4/ip4_form.h"
#include "network/lib/igmp.h"
#include "network/lib/ip4_header.h"
#include "network/lib/ip4_input.h"
#include "network/lib/packet_buffer.h"
#include "network/lib/route_table.h"
#include "uefi/arp.h"
#include "uefi/dhcp4.h"
#include "uefi/dpc.h"
#include "uefi/ip4.h"
#include "uefi/ipsec.h"
#include "uefi/managed_network.h"

namespace ip4 {

class Service;
class Instance;
class Interface;

// Runs when the link is done with a frame (or, for the frame that carries offset 0, the whole
// datagram): (instance, packet, status, context).
using FrameDone = void (*)(Instance* instance, PACKET_BUFFER* packet, EFI_STATUS status,
                           void* context);

struct FrameToken;
struct ArpWaitQueue;
struct ReceiveRequest;

class Interface {
 public:
  static Interface* Make(Service& service);

  // Host order. Address 0 configures the interface without an ARP child.
  EFI_STATUS SetAddress(UINT32 ip, UINT32 mask);
  // Drops the reference `instance` held (null: the service's): its frames are cancelled, and with
  // the last reference everything else; the record goes once the link has given back every
  // frame and the receive.
  void Drop(Instance* instance);
  void AddReference() { ++references_; }

  EFI_STATUS TransmitFrame(Instance* instance, PACKET_BUFFER* packet, UINT32 next_hop,
                           FrameDone done, void* context);
  enum class FrameMatch { kAll, kInstance, kService, kPacketOrContext };
  // Cancels the frames that match `value` (an instance, or a packet or completion context).
  void AbortFrames(EFI_STATUS status, FrameMatch match, const void* value);
  EFI_STATUS StartReceive();
  void CancelReceive();

  InterfaceAddress Address() const { return {ip_, mask_, ip_ | ~mask_, ip_ | ~mask_}; }
  UINT32 Ip() const { return ip_; }
  UINT32 Mask() const { return mask_; }
  bool Configured() const { return configured_; }
  bool HasArp() const { return arp_ != nullptr; }
  EFI_HANDLE ArpHandle() const { return arp_handle_; }
  Vector<Instance*>& Instances() { return instances_; }
  bool& Promiscuous() { return promiscuous_; }
  Service& Owner() { return service_; }

  // Completions from the link.
  void FrameSent(FrameToken* token);
  void ArpResolved(ArpWaitQueue* queue);
  void FrameReceived(ReceiveRequest* request);

 private:
  explicit Interface(Service& service) : service_(service) {}
  EFI_STATUS SendNow(FrameToken* token);
  void ReleaseArp();
  void Unpin();
  void FreeIfDone();

  Service& service_;
  INTN references_ = 1;
  INTN pins_ = 0;  // frames and the receive the link still holds
  bool dropped_ = false;
  UINT32 ip_ = 0, mask_ = 0;
  bool configured_ = false;
  EFI_ARP_PROTOCOL* arp_ = nullptr;
  EFI_HANDLE arp_handle_ = nullptr;
  Vector<ArpWaitQueue*> arp_queues_;
  Vector<FrameToken*> sent_;
  ReceiveRequest* receive_ = nullptr;
  EFI_MAC_ADDRESS mac_{}, broadcast_mac_{};
  UINT32 hardware_length_ = 0;
  Vector<Instance*> instances_;
  bool promiscuous_ = false;
};

// A queued received datagram or a delivered one waiting for its recycle signal.
struct Delivery;

class Instance {
 public:
  explicit Instance(Service& service);
  ~Instance();

  EFI_IP4_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE& Handle() { return handle_; }
  bool Configured() const { return configured_; }
  const EFI_IP4_CONFIG_DATA& Config() const { return config_; }
  Interface* Link() const { return interface_; }
  RouteTable* Routes() const { return routes_; }
  const Vector<EFI_IPv4_ADDRESS>& JoinedGroups() const { return groups_; }
  bool& Destroying() { return destroying_; }

  // Takes a clone of a received datagram for the receive tokens.
  void Enqueue(PACKET_BUFFER* packet);
  EFI_STATUS Deliver();
  // Cancels everything and leaves the interface; the instance is unconfigured after.
  EFI_STATUS TearDown();
  // One second passes.
  void Tick();
  bool Accepts(const RxPacketInfo& info, const HeaderRecord& head, PACKET_BUFFER* packet) const;

  Result<> GetModeData(EFI_IP4_MODE_DATA* mode, EFI_MANAGED_NETWORK_CONFIG_DATA* mnp,
                       EFI_SIMPLE_NETWORK_MODE* snp);
  Result<> Configure(EFI_IP4_CONFIG_DATA* config);
  Result<> Groups(BOOLEAN join, EFI_IPv4_ADDRESS* group);
  Result<> RoutesMember(BOOLEAN remove, EFI_IPv4_ADDRESS* subnet, EFI_IPv4_ADDRESS* mask,
                        EFI_IPv4_ADDRESS* gateway);
  Result<> Transmit(EFI_IP4_COMPLETION_TOKEN* token);
  Result<> Receive(EFI_IP4_COMPLETION_TOKEN* token);
  Result<> Cancel(EFI_IP4_COMPLETION_TOKEN* token);
  Result<> Poll();

  // The free routine of every packet a transmit sends: the token completes when it goes.
  static void PacketFreed(void* record);

  struct TransmitRecord {
    Instance* owner;
    EFI_IP4_COMPLETION_TOKEN* token;
    PACKET_BUFFER* packet;
    bool sent;
    UINTN life;
    EFI_EVENT ipsec_recycle;  // signalled once the packet the IPsec service made is freed
  };

 private:
  EFI_STATUS CancelTokens(EFI_IP4_COMPLETION_TOKEN* token);
  Result<> ConfigureFirst(const EFI_IP4_CONFIG_DATA& config);
  Result<> CheckTransmit(EFI_IP4_COMPLETION_TOKEN* token, HeaderRecord& head, const UINT8*& options,
                         UINT32& options_length, UINT32& gateway);
  static void TransmitDone(Instance* instance, PACKET_BUFFER* packet, EFI_STATUS status,
                           void* context);
  friend struct Delivery;
  friend void EFIAPI OnRxDataRecycled(EFI_EVENT event, void* context);

  Service& service_;
  EFI_HANDLE handle_ = nullptr;
  bool configured_ = false;
  bool destroying_ = false;
  EFI_IP4_CONFIG_DATA config_{};
  Interface* interface_ = nullptr;
  RouteTable* routes_ = nullptr;
  Vector<EFI_IPv4_ADDRESS> groups_;
  Vector<EFI_IP4_ROUTE_TABLE> route_snapshot_;
  Vector<EFI_IP4_COMPLETION_TOKEN*> rx_tokens_;
  Vector<TransmitRecord*> tx_tokens_;
  ListNode received_;   // PACKET_BUFFERs waiting for a token
  ListNode delivered_;  // Delivery records waiting for their recycle signal
  // Records of one-fragment deliveries given back, each with its recycle event, for the next.
  ListNode spare_deliveries_;
  ProtocolInstance<EFI_IP4_PROTOCOL> protocol_{this,
                                               {.GetModeData = Thunk<&Instance::GetModeData>{},
                                                .Configure = Thunk<&Instance::Configure>{},
                                                .Groups = Thunk<&Instance::Groups>{},
                                                .Routes = Thunk<&Instance::RoutesMember>{},
                                                .Transmit = Thunk<&Instance::Transmit>{},
                                                .Receive = Thunk<&Instance::Receive>{},
                                                .Cancel = Thunk<&Instance::Cancel>{},
                                                .Poll = Thunk<&Instance::Poll>{}}};
};

enum class ServiceState { kUnstarted, kStarted, kConfigured, kDestroyed };

class Service final : public Ip4ConfigService, public IgmpLink {
 public:
  // `ipsec` is the driver's slot for the IPsec service, filled once one is installed.
  Service(EFI_BOOT_SERVICES* services, EFI_RUNTIME_SERVICES* runtime, EFI_HANDLE image,
          EFI_HANDLE controller, EFI_IPSEC2_PROTOCOL* const* ipsec = nullptr);
  ~Service();

  Result<> Start();  // everything up to the protocols' installation
  // Applies the stored configuration, starts receiving and the timers.
  Result<> StartRunning();
  EFI_SERVICE_BINDING_PROTOCOL* Binding() { return binding_.get(); }
  Ip4Config2& Config() { return *config2_; }
  EFI_BOOT_SERVICES* Boot() const { return boot_; }
  EFI_HANDLE Image() const { return image_; }
  EFI_HANDLE Controller() const { return controller_; }
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp() const { return mnp_; }
  EFI_HANDLE MnpChild() const { return mnp_child_; }
  const EFI_SIMPLE_NETWORK_MODE& SnpMode() const { return snp_mode_; }
  Interface* DefaultInterface() const { return default_interface_; }
  RouteTable* DefaultRouteTable() const { return default_routes_; }
  ServiceState& State() { return state_; }
  // The largest datagram a frame carries after its header; less while an enabled IPsec service
  // may add its own headers.
  UINT32 MaxPacketSize() const;
  Vector<Interface*>& Interfaces() { return interfaces_; }
  Vector<Instance*>& Children() { return children_; }
  IgmpGroups& Igmp() { return igmp_; }
  ReassemblyTable& Reassembly() { return reassembly_; }
  const EFI_MANAGED_NETWORK_CONFIG_DATA& MnpConfig() const { return mnp_config_; }

  // The output path: picks the interface and next hop, lets the IPsec service see the datagram,
  // fragments and hands frames to the link. `packet` is what the caller owns afterwards: the
  // IPsec service may have replaced it (and `record`'s packet with it).
  EFI_STATUS SendDatagram(Instance* instance, PACKET_BUFFER*& packet, HeaderRecord head,
                          const UINT8* options, UINT32 options_length, UINT32 gateway,
                          FrameDone done, void* context,
                          Instance::TransmitRecord* record = nullptr);
  // A frame from the default interface's receive; null with the receive's failure status.
  void AcceptFrame(PACKET_BUFFER* packet, EFI_STATUS status, UINTN link_flags);
  EFI_STATUS ReconfigureMnpFilter(bool forced);
  Interface* FindInterfaceForNet(UINT32 address);
  // Releases everything Start made, in the order the protocols expect.
  void TearDown();

  // The link's completions are events at notify priority that queue deferred procedures at
  // callback priority when the deferred procedure service is there, else events at callback
  // priority that do the work themselves.
  EFI_TPL CompletionTpl() const { return dpc_ != nullptr ? TPL_NOTIFY : TPL_CALLBACK; }
  void Defer(EFI_DPC_PROCEDURE procedure, void* context);
  void DispatchDeferred() {
    if (dpc_ != nullptr) dpc_->DispatchDpc(dpc_);
  }

  // Ip4ConfigService
  DefaultAddress Default() override;
  RouteTable* DefaultRoutes() override { return default_routes_; }
  EFI_STATUS RebuildDefaultInterface() override;
  EFI_STATUS SetDefaultAddress(UINT32 ip, UINT32 mask) override;
  void SetConfigured(bool configured) override;
  bool DhcpRunning() override { return dhcp_child_ != nullptr; }
  EFI_STATUS StartDhcp() override;
  void StopDhcp() override;
  // Lets go of the DHCPv4 child; `destroy` false when its driver is already destroying it.
  void ReleaseDhcpChild(bool destroy);
  // Whether `handle` is the DHCPv4 child this service runs its exchange on.
  bool IsDhcpChild(EFI_HANDLE handle) const { return handle != nullptr && handle == dhcp_child_; }
  Result<Buffer> ReadVariable() override;
  EFI_STATUS WriteVariable(ByteView bytes) override;
  void DeleteVariable() override;
  void Signal(EFI_EVENT event) override { boot_->SignalEvent(event); }
  EFI_TPL RaiseToCallback() override { return boot_->RaiseTPL(TPL_CALLBACK); }
  void RestorePriority(EFI_TPL old) override { boot_->RestoreTPL(old); }

  // IgmpLink
  EFI_STATUS SendIgmp(UINT8 type, UINT32 group, UINT32 destination) override;
  EFI_STATUS MulticastMac(UINT32 group, EFI_MAC_ADDRESS* mac) override;
  EFI_STATUS LinkGroups(bool join, const EFI_MAC_ADDRESS& mac) override;

 private:
  Result<> CreateChild(EFI_HANDLE* child);
  Result<> DestroyChild(EFI_HANDLE child);
  static void EFIAPI SecondTick(EFI_EVENT, void* self);
  static void EFIAPI MediaTick(EFI_EVENT, void* self);
  // The link came back: under DHCP a new exchange starts.
  static void EFIAPI ReconfigureDpc(void* self);
  void HandleIcmp(PACKET_BUFFER* packet, const ReceivedDatagram& datagram);
  EFI_IPSEC2_PROTOCOL* IpSec() const { return ipsec_ != nullptr ? *ipsec_ : nullptr; }
  // Offers a datagram to the IPsec service, which may replace its packet, header and options.
  EFI_STATUS RunIpSec(HeaderRecord& head, PACKET_BUFFER*& packet, const UINT8*& options,
                      UINT32& options_length, EFI_IPSEC_TRAFFIC_DIR direction,
                      Instance::TransmitRecord* record);
  // Lets the IPsec service unwrap a checked datagram; false (the packet gone) when it refused.
  bool UnwrapIpSec(PACKET_BUFFER*& packet, UINTN link_flags, ReceivedDatagram& datagram);
  // The IPsec service unwrapped a received datagram: its header goes in front of the new data.
  EFI_STATUS AfterInboundIpSec(PACKET_BUFFER* old_packet, PACKET_BUFFER* packet,
                               const ReceivedDatagram& datagram);
  void Distribute(PACKET_BUFFER* packet, const ReceivedDatagram& datagram);
  Interface* PickInterface(Instance* instance, HeaderRecord& head);
  static CastType Classify(void* self, UINT32 source, UINT32 destination);
  EFI_STATUS WatchForDhcpService();
  static void EFIAPI DhcpServiceInstalled(EFI_EVENT, void* self);
  static void EFIAPI DhcpDone(EFI_EVENT, void* self);

  EFI_BOOT_SERVICES* boot_;
  EFI_RUNTIME_SERVICES* runtime_;
  EFI_HANDLE image_, controller_;
  EFI_IPSEC2_PROTOCOL* const* ipsec_;
  ServiceState state_ = ServiceState::kUnstarted;
  Vector<Instance*> children_;
  Vector<Interface*> interfaces_;
  Interface* default_interface_ = nullptr;
  RouteTable* default_routes_ = nullptr;
  ReassemblyTable reassembly_{};
  IgmpGroups igmp_;
  EFI_DPC_PROTOCOL* dpc_ = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL* mnp_binding_ = nullptr;
  EFI_HANDLE mnp_child_ = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* mnp_ = nullptr;
  EFI_MANAGED_NETWORK_CONFIG_DATA mnp_config_{};
  EFI_SIMPLE_NETWORK_MODE snp_mode_{};
  EFI_EVENT timer_ = nullptr, media_timer_ = nullptr;
  bool link_up_ = true;
  std::optional<Ip4Config2> config2_;
  std::optional<Ip4Form> form_;  // after the configuration it edits, so that it goes first
  static constexpr UINT16 kNoIndex = 0xFFFF;
  UINT16 if_index_ = kNoIndex;  // the number in the interface's name, free again at the end
  EFI_HANDLE dhcp_child_ = nullptr;
  EFI_DHCP4_PROTOCOL* dhcp_ = nullptr;
  EFI_EVENT dhcp_done_ = nullptr;
  EFI_EVENT dhcp_watch_ = nullptr;
  void* dhcp_watch_registration_ = nullptr;
  WideString variable_name_;
  UINT32 max_packet_size_ = 0;
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> binding_{
      this,
      {.CreateChild = Thunk<&Service::CreateChild>{},
       .DestroyChild = Thunk<&Service::DestroyChild>{}}};
};

// The text that names an adapter's configuration variable: two upper-case hexadecimal digits a
// byte of its hardware address, then "\" and the VLAN id in four digits on a VLAN device.
Result<WideString> MacTextOf(const EFI_SIMPLE_NETWORK_MODE& mode, UINT16 vlan_id);
// The VLAN id of the first VLAN node of a device path, 0 for none.
UINT16 VlanIdOfPath(const EFI_DEVICE_PATH_PROTOCOL* path);

}  // namespace ip4
