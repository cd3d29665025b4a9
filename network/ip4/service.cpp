// One IPv4 service per adapter: its managed-network child, the default interface and route
// table, the output path, the input path with ICMP and IGMP, and the service binding.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocator.h"
#include "network/ip4/ip4_service.h"
#include "network/lib/icmp.h"
#include "network/lib/ip4_address.h"
#include "network/lib/ip4_config_variable.h"
#include "network/lib/ip4_output.h"
#include "uefi/device_path.h"
#include "uefi/ip4_config2.h"

namespace ip4 {

namespace {

constexpr UINT16 kIpv4EtherType = 0x0800;
constexpr UINT64 kOneSecond = 10'000'000;
constexpr UINT64 kHalfSecond = 5'000'000;
constexpr UINT32 kVlanTagLength = 4;

// The driver-wide identification counter, seeded when a service starts.
UINT16 g_identification = 0;
// The interface numbers in use: "eth0" is the lowest free one.
UINT32 g_indexes_in_use = 0;

template <typename T>
bool Erase(Vector<T>& items, const T& item) {
  auto* found = std::find(items.begin(), items.end(), item);
  if (found == items.end()) return false;
  items.Erase(static_cast<size_t>(found - items.begin()));
  return true;
}

void ReleaseSentFrame(Instance*, PACKET_BUFFER* packet, EFI_STATUS, void*) {
  ReleasePacketBuffer(packet);
}

UINT16 TakeIndex() {
  for (UINT16 index = 0; index < 32; ++index) {
    if ((g_indexes_in_use & (1u << index)) == 0) {
      g_indexes_in_use |= 1u << index;
      return index;
    }
  }
  return 31;
}

// The fragments of one datagram: the caller's completion runs once, when the last of them is
// back, with the first failure among them.
struct DatagramFragments {
  UINTN remaining;  // frames on the link, and one while they are being handed over
  bool abandoned;   // the send failed: the caller keeps its packet and hears nothing
  EFI_STATUS status;
  FrameDone done;
  Instance* instance;
  PACKET_BUFFER* packet;
  void* context;
};

void ReleaseFragments(DatagramFragments* record) {
  if (--record->remaining > 0) return;
  if (!record->abandoned) {
    record->done(record->instance, record->packet, record->status, record->context);
  }
  CurrentAllocator().Release(record);
}

void FragmentSent(Instance*, PACKET_BUFFER* fragment, EFI_STATUS status, void* context) {
  auto* record = static_cast<DatagramFragments*>(context);
  ReleasePacketBuffer(fragment);
  if (EFI_ERROR(status) && !EFI_ERROR(record->status)) record->status = status;
  ReleaseFragments(record);
}

// Hands the frames of one datagram to the interface.
class InterfaceSink final : public FrameSink {
 public:
  InterfaceSink(Interface& interface, Instance* instance, PACKET_BUFFER* packet, UINT32 next_hop,
                FrameDone done, void* context)
      : interface_(interface),
        instance_(instance),
        packet_(packet),
        next_hop_(next_hop),
        done_(done),
        context_(context) {}

  EFI_STATUS SendFrame(PACKET_BUFFER* frame, bool whole) override {
    if (whole) return interface_.TransmitFrame(instance_, frame, next_hop_, done_, context_);
    if (fragments_ == nullptr) {
      fragments_ =
          static_cast<DatagramFragments*>(CurrentAllocator().Allocate(sizeof(DatagramFragments)));
      if (fragments_ == nullptr) return EFI_OUT_OF_RESOURCES;
      *fragments_ = {1, false, EFI_SUCCESS, done_, instance_, packet_, context_};
    }
    // Counted before it is handed over: the link may give it back before TransmitFrame returns.
    ++fragments_->remaining;
    const EFI_STATUS status =
        interface_.TransmitFrame(instance_, frame, next_hop_, FragmentSent, fragments_);
    if (EFI_ERROR(status)) --fragments_->remaining;
    return status;
  }

  // After the last frame: a failed datagram has its queued fragments cancelled.
  void Finish(EFI_STATUS status) {
    if (fragments_ == nullptr) return;
    if (EFI_ERROR(status)) {
      fragments_->abandoned = true;
      interface_.AbortFrames(status, Interface::FrameMatch::kPacketOrContext, fragments_);
    }
    ReleaseFragments(fragments_);
  }

 private:
  Interface& interface_;
  Instance* instance_;
  PACKET_BUFFER* packet_;
  UINT32 next_hop_;
  FrameDone done_;
  void* context_;
  DatagramFragments* fragments_ = nullptr;
};

// The IPsec service may put its own headers in every datagram: so much less is left for data.
constexpr UINT32 kIpSecOverhead = 54;

// A packet the IPsec service made in place of another: released, it signals the service's
// event and lets go of the packet it was made from.
struct IpSecRecycle {
  EFI_BOOT_SERVICES* boot;
  EFI_EVENT event;
  PACKET_BUFFER* old_packet;
};

void ReleaseIpSecPacket(void* context) {
  auto* recycle = static_cast<IpSecRecycle*>(context);
  if (recycle->event != nullptr) recycle->boot->SignalEvent(recycle->event);
  ReleasePacketBuffer(recycle->old_packet);
  CurrentAllocator().Release(recycle);
}

bool IsZeroHeader(const HeaderRecord& head) {
  const EFI_IP4_HEADER wire = WireHeaderOf(head);
  const EFI_IP4_HEADER zero{};
  return std::memcmp(&wire, &zero, sizeof(wire)) == 0;
}

}  // namespace

Result<WideString> MacTextOf(const EFI_SIMPLE_NETWORK_MODE& mode, UINT16 vlan_id) {
  constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  WideString text;
  const UINT32 size = std::min<UINT32>(mode.HwAddressSize, sizeof(mode.CurrentAddress.Addr));
  for (UINT32 i = 0; i < size; ++i) {
    const UINT8 byte = mode.CurrentAddress.Addr[i];
    if (!text.Append(kDigits[byte >> 4]) || !text.Append(kDigits[byte & 0xF])) {
      return Failure(EFI_OUT_OF_RESOURCES);
    }
  }
  if (vlan_id != 0) {
    if (!text.Append(u'\\')) return Failure(EFI_OUT_OF_RESOURCES);
    for (int shift = 12; shift >= 0; shift -= 4) {
      if (!text.Append(kDigits[(vlan_id >> shift) & 0xF])) return Failure(EFI_OUT_OF_RESOURCES);
    }
  }
  if (!text.Reserve(0)) return Failure(EFI_OUT_OF_RESOURCES);
  return text;
}

UINT16 VlanIdOfPath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* node = reinterpret_cast<const UINT8*>(path);
  // A firmware-made path; each node states its length, at least the 4-byte header.
  for (int guard = 0; node != nullptr && guard < 64; ++guard) {
    const UINT8 type = node[0], sub_type = node[1];
    const UINT16 length = static_cast<UINT16>(node[2] | node[3] << 8);
    if (type == 0x7F && sub_type == 0xFF) break;
    if (length < 4) break;
    if (type == MESSAGING_DEVICE_PATH && sub_type == MSG_VLAN_DP && length >= 6) {
      return static_cast<UINT16>(node[4] | node[5] << 8);
    }
    node += length;
  }
  return 0;
}

Service::Service(EFI_BOOT_SERVICES* services, EFI_RUNTIME_SERVICES* runtime, EFI_HANDLE image,
                 EFI_HANDLE controller, EFI_IPSEC2_PROTOCOL* const* ipsec)
    : boot_(services),
      runtime_(runtime),
      image_(image),
      controller_(controller),
      ipsec_(ipsec),
      igmp_(static_cast<IgmpLink&>(*this)) {
  InitReassemblyTable(&reassembly_);
  mnp_config_ = {.ReceivedQueueTimeoutValue = 0,
                 .TransmitQueueTimeoutValue = 0,
                 .ProtocolTypeFilter = kIpv4EtherType,
                 .EnableUnicastReceive = TRUE,
                 .EnableMulticastReceive = TRUE,
                 .EnableBroadcastReceive = TRUE,
                 .EnablePromiscuousReceive = FALSE,
                 .FlushQueuesOnReset = TRUE,
                 .EnableReceiveTimestamps = FALSE,
                 .DisableBackgroundPolling = FALSE};
}

Service::~Service() { TearDown(); }

Result<> Service::Start() {
  EFI_GUID dpc_guid = EFI_DPC_PROTOCOL_GUID;
  void* dpc = nullptr;
  if (!EFI_ERROR(boot_->LocateProtocol(&dpc_guid, nullptr, &dpc))) {
    dpc_ = static_cast<EFI_DPC_PROTOCOL*>(dpc);
  }
  default_routes_ = NewRouteTable();
  if (default_routes_ == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  TRY_STATUS(
      boot_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SecondTick, this, &timer_));
  TRY_STATUS(boot_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MediaTick, this,
                                &media_timer_));

  EFI_GUID mnp_binding_guid = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
  void* binding = nullptr;
  TRY_STATUS(boot_->OpenProtocol(controller_, &mnp_binding_guid, &binding, image_, controller_,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  mnp_binding_ = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
  TRY_STATUS(mnp_binding_->CreateChild(mnp_binding_, &mnp_child_));
  EFI_GUID mnp_guid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
  void* mnp = nullptr;
  TRY_STATUS(boot_->OpenProtocol(mnp_child_, &mnp_guid, &mnp, image_, controller_,
                                 EFI_OPEN_PROTOCOL_BY_DRIVER));
  mnp_ = static_cast<EFI_MANAGED_NETWORK_PROTOCOL*>(mnp);
  TRY_STATUS(ReconfigureMnpFilter(true));
  const EFI_STATUS mode = mnp_->GetModeData(mnp_, nullptr, &snp_mode_);
  if (EFI_ERROR(mode) && mode != EFI_NOT_STARTED) return Failure(mode);
  link_up_ = snp_mode_.MediaPresent != FALSE || snp_mode_.MediaPresentSupported == FALSE;

  TRY_STATUS(igmp_.JoinAllSystems());

  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  void* path = nullptr;
  UINT16 vlan_id = 0;
  if (!EFI_ERROR(boot_->HandleProtocol(controller_, &path_guid, &path))) {
    vlan_id = VlanIdOfPath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
  }
  variable_name_ = TRY(MacTextOf(snp_mode_, vlan_id));

  default_interface_ = Interface::Make(*this);
  if (default_interface_ == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  TRY(interfaces_.Append(default_interface_));

  if_index_ = TakeIndex();
  config2_.emplace(*this, if_index_, snp_mode_);
  // The network works without its form, on a machine without the HII database too.
  form_.emplace(boot_, image_, controller_, *config2_, static_cast<Ip4ConfigService&>(*this));
  if (!form_->Install(variable_name_)) form_.reset();

  UINT32 max =
      snp_mode_.MaxPacketSize > kIp4HeaderLength ? snp_mode_.MaxPacketSize - kIp4HeaderLength : 0;
  if (vlan_id != 0 && max > kVlanTagLength) max -= kVlanTagLength;
  max_packet_size_ = max;
  return {};
}

Result<> Service::StartRunning() {
  config2_->LoadAndApply();
  const EFI_STATUS receive = default_interface_->StartReceive();
  if (EFI_ERROR(receive) && receive != EFI_ALREADY_STARTED) return Failure(receive);
  TRY_STATUS(boot_->SetTimer(timer_, TimerPeriodic, kOneSecond));
  TRY_STATUS(boot_->SetTimer(media_timer_, TimerPeriodic, kHalfSecond));
  // The identification counter starts somewhere different every boot.
  EFI_TIME now{};
  if (runtime_ != nullptr && runtime_->GetTime != nullptr) runtime_->GetTime(&now, nullptr);
  UINT64 count = 0;
  if (boot_->GetNextMonotonicCount != nullptr) boot_->GetNextMonotonicCount(&count);
  const UINT32 seed =
      ((UINT32{now.Year} << 7) ^ now.Nanosecond ^
       (UINT32{now.Hour} << 24 | UINT32{now.Day} << 16 | UINT32{now.Minute} << 8 | now.Second)) +
      static_cast<UINT32>(count);
  g_identification = static_cast<UINT16>((UINT64{seed} * 1103515245 + 12345) % 0xFFFFFFFFull);
  return {};
}

void Service::TearDown() {
  if (state_ == ServiceState::kDestroyed) return;
  state_ = ServiceState::kDestroyed;
  form_.reset();
  StopDhcp();
  if (if_index_ < 32) g_indexes_in_use &= ~(1u << if_index_);
  if_index_ = kNoIndex;
  if (dhcp_watch_ != nullptr) {
    boot_->CloseEvent(dhcp_watch_);
    dhcp_watch_ = nullptr;
  }
  for (EFI_EVENT* timer : {&timer_, &media_timer_}) {
    if (*timer == nullptr) continue;
    boot_->SetTimer(*timer, TimerCancel, 0);
    boot_->CloseEvent(*timer);
    *timer = nullptr;
  }
  if (default_interface_ != nullptr) {
    Interface* interface = default_interface_;
    default_interface_ = nullptr;
    interface->Drop(nullptr);
  }
  if (default_routes_ != nullptr) ReleaseRouteTable(default_routes_);
  default_routes_ = nullptr;
  CleanReassemblyTable(&reassembly_);
  if (mnp_ != nullptr) {
    mnp_->Configure(mnp_, nullptr);
    EFI_GUID mnp_guid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
    boot_->CloseProtocol(mnp_child_, &mnp_guid, image_, controller_);
    mnp_ = nullptr;
  }
  // The binding that made the child takes it back, even while it is being uninstalled.
  if (mnp_child_ != nullptr && mnp_binding_ != nullptr) {
    mnp_binding_->DestroyChild(mnp_binding_, mnp_child_);
  }
  mnp_child_ = nullptr;
}

EFI_STATUS Service::ReconfigureMnpFilter(bool forced) {
  if (mnp_ == nullptr) return EFI_NOT_STARTED;
  const BOOLEAN before = mnp_config_.EnablePromiscuousReceive;
  if (!forced) {
    bool any = false;
    for (Interface* interface : interfaces_) {
      bool promiscuous = false;
      for (Instance* instance : interface->Instances()) {
        promiscuous = promiscuous || instance->Config().AcceptPromiscuous;
      }
      interface->Promiscuous() = promiscuous;
      any = any || promiscuous;
    }
    if (any == (before != FALSE)) return EFI_SUCCESS;
    mnp_config_.EnablePromiscuousReceive = any;
  }
  const EFI_STATUS status = mnp_->Configure(mnp_, &mnp_config_);
  if (EFI_ERROR(status)) mnp_config_.EnablePromiscuousReceive = before;
  return status;
}

Interface* Service::FindInterfaceForNet(UINT32 address) {
  for (Interface* interface : interfaces_) {
    if (interface->Configured() && ((address ^ interface->Ip()) & interface->Mask()) == 0) {
      return interface;
    }
  }
  return nullptr;
}

Result<> Service::CreateChild(EFI_HANDLE* child) {
  if (child == nullptr) return Failure(EFI_INVALID_PARAMETER);
  void* memory = CurrentAllocator().Allocate(sizeof(Instance));
  if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  auto* instance = new (memory) Instance(*this);
  auto discard = [&](EFI_STATUS status) {
    instance->~Instance();
    CurrentAllocator().Release(memory);
    return Failure(status);
  };
  EFI_GUID ip_guid = EFI_IP4_PROTOCOL_GUID;
  EFI_STATUS status =
      boot_->InstallProtocolInterface(child, &ip_guid, EFI_NATIVE_INTERFACE, instance->Protocol());
  if (EFI_ERROR(status)) return discard(status);
  instance->Handle() = *child;
  EFI_GUID mnp_guid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
  void* mnp = nullptr;
  status = boot_->OpenProtocol(mnp_child_, &mnp_guid, &mnp, image_, *child,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(status) || !children_.Append(instance)) {
    boot_->UninstallProtocolInterface(*child, &ip_guid, instance->Protocol());
    instance->Handle() = nullptr;
    return discard(EFI_ERROR(status) ? status : EFI_OUT_OF_RESOURCES);
  }
  return {};
}

Result<> Service::DestroyChild(EFI_HANDLE child) {
  if (child == nullptr) return Failure(EFI_INVALID_PARAMETER);
  EFI_GUID ip_guid = EFI_IP4_PROTOCOL_GUID;
  void* protocol = nullptr;
  if (EFI_ERROR(boot_->OpenProtocol(child, &ip_guid, &protocol, image_, child,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return Failure(EFI_UNSUPPORTED);
  }
  Instance* instance = nullptr;
  for (Instance* candidate : children_) {
    if (candidate->Protocol() == protocol) instance = candidate;
  }
  if (instance == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const EFI_TPL old = boot_->RaiseTPL(TPL_CALLBACK);
  if (instance->Destroying()) {
    boot_->RestoreTPL(old);
    return {};
  }
  instance->Destroying() = true;
  EFI_GUID mnp_guid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
  boot_->CloseProtocol(mnp_child_, &mnp_guid, image_, child);
  EFI_STATUS status = boot_->UninstallProtocolInterface(child, &ip_guid, instance->Protocol());
  if (EFI_ERROR(status)) {
    instance->Destroying() = false;
    boot_->RestoreTPL(old);
    return Failure(status);
  }
  (void)instance->TearDown();
  Erase(children_, instance);
  instance->~Instance();
  CurrentAllocator().Release(instance);
  (void)ReconfigureMnpFilter(false);
  boot_->RestoreTPL(old);
  return {};
}

void Service::Defer(EFI_DPC_PROCEDURE procedure, void* context) {
  if (dpc_ == nullptr) {
    procedure(context);
    return;
  }
  // Without memory for the entry the completion is lost, as a frame would be.
  (void)dpc_->QueueDpc(dpc_, TPL_CALLBACK, procedure, context);
}

void EFIAPI Service::SecondTick(EFI_EVENT, void* self) {
  auto* service = static_cast<Service*>(self);
  AgeReassemblyTable(&service->reassembly_);
  for (Instance* instance : service->children_) instance->Tick();
  service->igmp_.Tick();
}

void EFIAPI Service::MediaTick(EFI_EVENT, void* self) {
  auto* service = static_cast<Service*>(self);
  EFI_SIMPLE_NETWORK_MODE mode{};
  const EFI_STATUS status = service->mnp_->GetModeData(service->mnp_, nullptr, &mode);
  if (EFI_ERROR(status) && status != EFI_NOT_STARTED) return;
  const bool up = mode.MediaPresent != FALSE;
  const bool came_up = up && !service->link_up_;
  service->link_up_ = up;
  if (came_up) service->Defer(ReconfigureDpc, service);
  service->DispatchDeferred();
}

void EFIAPI Service::ReconfigureDpc(void* self) {
  static_cast<Service*>(self)->config2_->OnMediaUp();
}

// --- Ip4ConfigService ----------------------------------------------------------------------

Ip4ConfigService::DefaultAddress Service::Default() {
  if (default_interface_ == nullptr) return {0, 0, false};
  return {default_interface_->Ip(), default_interface_->Mask(), default_interface_->Configured()};
}

EFI_STATUS Service::RebuildDefaultInterface() {
  if (default_interface_ != nullptr) {
    Interface* old = default_interface_;
    default_interface_ = nullptr;
    // The instances on the default address keep their reference to the old interface until
    // they are configured again.
    old->Drop(nullptr);
  }
  CleanReassemblyTable(&reassembly_);
  RouteTable* routes = NewRouteTable();
  Interface* interface = Interface::Make(*this);
  if (routes == nullptr || interface == nullptr || !interfaces_.Append(interface)) {
    if (routes != nullptr) ReleaseRouteTable(routes);
    if (interface != nullptr) interface->Drop(nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  if (default_routes_ != nullptr) ReleaseRouteTable(default_routes_);
  default_routes_ = routes;
  default_interface_ = interface;
  (void)interface->StartReceive();
  if (state_ != ServiceState::kDestroyed) state_ = ServiceState::kUnstarted;
  return EFI_SUCCESS;
}

EFI_STATUS Service::SetDefaultAddress(UINT32 ip, UINT32 mask) {
  if (default_interface_ == nullptr) return EFI_NOT_STARTED;
  const EFI_STATUS status = default_interface_->SetAddress(ip, mask);
  if (EFI_ERROR(status)) return status;
  if (default_interface_->HasArp()) {
    EFI_GUID arp = EFI_ARP_PROTOCOL_GUID;
    for (Instance* instance : default_interface_->Instances()) {
      void* unused = nullptr;
      const EFI_STATUS opened =
          boot_->OpenProtocol(default_interface_->ArpHandle(), &arp, &unused, image_,
                              instance->Handle(), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR(opened)) return opened;
    }
  }
  return EFI_SUCCESS;
}

void Service::SetConfigured(bool configured) {
  if (state_ == ServiceState::kDestroyed) return;
  state_ = configured ? ServiceState::kConfigured : ServiceState::kUnstarted;
}

Result<Buffer> Service::ReadVariable() {
  if (runtime_ == nullptr || runtime_->GetVariable == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_GUID vendor = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  UINTN size = 0;
  UINT32 attributes = 0;
  const EFI_STATUS query = runtime_->GetVariable(const_cast<CHAR16*>(variable_name_.c_str()),
                                                 &vendor, &attributes, &size, nullptr);
  if (query != EFI_BUFFER_TOO_SMALL) return Failure(query);
  Buffer bytes = TRY(Buffer::Zeroed(size));
  TRY_STATUS(runtime_->GetVariable(const_cast<CHAR16*>(variable_name_.c_str()), &vendor,
                                   &attributes, &size, bytes.data()));
  return bytes;
}

EFI_STATUS Service::WriteVariable(ByteView bytes) {
  if (runtime_ == nullptr || runtime_->SetVariable == nullptr) return EFI_UNSUPPORTED;
  EFI_GUID vendor = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  return runtime_->SetVariable(const_cast<CHAR16*>(variable_name_.c_str()), &vendor,
                               kIp4ConfigVariableAttributes, bytes.size(),
                               const_cast<UINT8*>(bytes.data()));
}

void Service::DeleteVariable() {
  if (runtime_ == nullptr || runtime_->SetVariable == nullptr) return;
  EFI_GUID vendor = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  runtime_->SetVariable(const_cast<CHAR16*>(variable_name_.c_str()), &vendor, 0, 0, nullptr);
}

// --- IgmpLink ------------------------------------------------------------------------------

EFI_STATUS Service::SendIgmp(UINT8 type, UINT32 group, UINT32 destination) {
  PACKET_BUFFER* packet = AllocatePacketBlock(kIp4HeadRoom + sizeof(IgmpMessage));
  if (packet == nullptr) return EFI_OUT_OF_RESOURCES;
  packet->Ops[0].DataStart += kIp4HeadRoom;
  packet->Ops[0].DataEnd += kIp4HeadRoom;
  const IgmpMessage message = MakeIgmpMessage(type, group);
  std::memcpy(ReservePacketSpace(packet, sizeof(message), false), &message, sizeof(message));
  HeaderRecord head{.TypeOfService = 0,
                    .Fragment = 0,
                    .TimeToLive = 1,
                    .Protocol = kIpProtocolIgmp,
                    .Source = 0,
                    .Destination = destination};
  const EFI_STATUS status = SendDatagram(nullptr, packet, head, kRouterAlertOption,
                                         sizeof(kRouterAlertOption), 0, ReleaseSentFrame, nullptr);
  if (EFI_ERROR(status)) ReleasePacketBuffer(packet);
  return status;
}

EFI_STATUS Service::MulticastMac(UINT32 group, EFI_MAC_ADDRESS* mac) {
  EFI_IP_ADDRESS address{};
  address.v4 = NetworkOrder(group);
  return mnp_->McastIpToMac(mnp_, FALSE, &address, mac);
}

EFI_STATUS Service::LinkGroups(bool join, const EFI_MAC_ADDRESS& mac) {
  EFI_MAC_ADDRESS copy = mac;
  return mnp_->Groups(mnp_, join, &copy);
}

// --- Output --------------------------------------------------------------------------------

Interface* Service::PickInterface(Instance* instance, HeaderRecord& head) {
  if (instance != nullptr) return instance->Link();
  Interface* chosen = FindInterfaceForNet(head.Destination);
  if (chosen == nullptr || chosen->Ip() == 0) {
    chosen = nullptr;
    for (Interface* interface : interfaces_) {
      if (interface->Configured() && head.Source != 0 && interface->Ip() == head.Source) {
        chosen = interface;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    for (Interface* interface : interfaces_) {
      if (!interface->Configured()) continue;
      chosen = interface;
      if (interface->Ip() != 0) break;
    }
  }
  if (chosen != nullptr && head.Source == 0) head.Source = chosen->Ip();
  return chosen;
}

EFI_STATUS Service::SendDatagram(Instance* instance, PACKET_BUFFER*& packet, HeaderRecord head,
                                 const UINT8* options, UINT32 options_length, UINT32 gateway,
                                 FrameDone done, void* context, Instance::TransmitRecord* record) {
  Interface* interface = PickInterface(instance, head);
  if (interface == nullptr) return EFI_NO_MAPPING;
  const bool raw = instance != nullptr && instance->Config().RawData;
  if (!raw) {
    head.Identification = g_identification++;
    head.HeadLength =
        static_cast<UINT8>(0x40 | (kIp4HeaderLength + ((options_length + 3) & ~3u)) / 4);
  }
  if (IpSec() != nullptr) {
    const EFI_STATUS protected_status =
        RunIpSec(head, packet, options, options_length, EfiIPsecOutBound, record);
    if (EFI_ERROR(protected_status)) return protected_status;
  }
  const UINT32 max_packet_size = MaxPacketSize();

  UINT32 next_hop;
  const AddressCast cast = CastOfAddress(head.Destination, interface->Address());
  if (head.Destination == 0xFFFFFFFF || cast == kCastSubnetBroadcast || cast == kCastNetBroadcast) {
    next_hop = 0xFFFFFFFF;
  } else if (IsMulticastIpv4(head.Destination)) {
    next_hop = head.Destination;
  } else if (gateway != 0) {
    next_hop = gateway;
  } else {
    RouteDecision* decision = nullptr;
    if (instance != nullptr && instance->Routes() != nullptr) {
      decision = RouteToDestination(instance->Routes(), head.Destination, head.Source,
                                    interface->Mask(), false);
    }
    if (decision == nullptr && default_routes_ != nullptr) {
      decision = RouteToDestination(default_routes_, head.Destination, head.Source,
                                    interface->Mask(), true);
    }
    if (decision == nullptr) return EFI_NOT_FOUND;
    next_hop = decision->NextHop;
    ReleaseRouteEntry(decision);
  }
  if (raw &&
      kIp4HeaderLength + options_length + packet->DataLength > max_packet_size + kIp4HeaderLength) {
    return EFI_BAD_BUFFER_SIZE;
  }
  InterfaceSink sink(*interface, instance, packet, next_hop, done, context);
  const EFI_STATUS status =
      FragmentDatagram(packet, head, options, options_length, max_packet_size, sink);
  sink.Finish(status);
  return status;
}

UINT32 Service::MaxPacketSize() const {
  const EFI_IPSEC2_PROTOCOL* ipsec = IpSec();
  if (ipsec != nullptr && !ipsec->DisabledFlag && max_packet_size_ > kIpSecOverhead) {
    return max_packet_size_ - kIpSecOverhead;
  }
  return max_packet_size_;
}

EFI_STATUS Service::RunIpSec(HeaderRecord& head, PACKET_BUFFER*& packet, const UINT8*& options,
                             UINT32& options_length, EFI_IPSEC_TRAFFIC_DIR direction,
                             Instance::TransmitRecord* record) {
  EFI_IPSEC2_PROTOCOL* ipsec = IpSec();
  if (ipsec == nullptr || ipsec->DisabledFlag) return EFI_SUCCESS;
  UINT32 count = 0;
  for (UINT32 i = 0; i < packet->OpCount; ++i) count += packet->Ops[i].DataLength != 0 ? 1 : 0;
  auto* table = static_cast<EFI_IPSEC_FRAGMENT_DATA*>(
      CurrentAllocator().Allocate((count == 0 ? 1 : count) * sizeof(EFI_IPSEC_FRAGMENT_DATA)));
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 at = 0;
  for (UINT32 i = 0; i < packet->OpCount; ++i) {
    if (packet->Ops[i].DataLength != 0) {
      table[at++] = {packet->Ops[i].DataLength, packet->Ops[i].DataStart};
    }
  }
  EFI_IP4_HEADER wire = WireHeaderOf(head);
  void* option_bytes = const_cast<UINT8*>(options);
  UINT32 option_length = options_length;
  EFI_IPSEC_FRAGMENT_DATA* fragments = table;
  UINT32 fragment_count = count;
  EFI_EVENT recycle = nullptr;
  const EFI_STATUS status =
      ipsec->ProcessExt(ipsec, controller_, 4, &wire, &wire.Protocol, &option_bytes, &option_length,
                        &fragments, &fragment_count, direction, &recycle);
  head = HeaderRecordOf(wire);
  options = static_cast<const UINT8*>(option_bytes);
  options_length = option_length;
  if (EFI_ERROR(status) || (fragments == table && fragment_count == count)) {
    CurrentAllocator().Release(table);
    return status;
  }
  // The service's fragments stay its own until the recycle event; the views are copied out.
  Vector<PACKET_FRAGMENT> pieces;
  bool copied = fragments != nullptr && pieces.Reserve(fragment_count).has_value();
  for (UINT32 i = 0; copied && i < fragment_count; ++i) {
    copied = pieces
                 .Append(PACKET_FRAGMENT{fragments[i].FragmentLength,
                                         static_cast<UINT8*>(fragments[i].FragmentBuffer)})
                 .has_value();
  }
  CurrentAllocator().Release(table);
  auto fail = [&] {
    if (recycle != nullptr) boot_->SignalEvent(recycle);
    return EFI_OUT_OF_RESOURCES;
  };
  if (!copied) return fail();
  if (direction == EfiIPsecOutBound && record != nullptr) {
    PACKET_BUFFER* made = PacketFromFragments(pieces.data(), fragment_count, kIp4HeadRoom, 0,
                                              Instance::PacketFreed, record);
    if (made == nullptr) return fail();
    record->ipsec_recycle = recycle;
    record->packet = made;
    // The caller's fragments are all the old packet viewed: nothing of it is to be told.
    DiscardPacketBuffer(packet);
    packet = made;
    return EFI_SUCCESS;
  }
  auto* context = static_cast<IpSecRecycle*>(CurrentAllocator().Allocate(sizeof(IpSecRecycle)));
  if (context == nullptr) return fail();
  *context = {boot_, recycle, packet};
  PACKET_BUFFER* made = PacketFromFragments(pieces.data(), fragment_count, kIp4HeadRoom, 0,
                                            ReleaseIpSecPacket, context);
  if (made == nullptr) {
    CurrentAllocator().Release(context);
    return fail();
  }
  std::memcpy(made->ProtocolScratch, packet->ProtocolScratch, sizeof(made->ProtocolScratch));
  packet = made;
  return EFI_SUCCESS;
}

EFI_STATUS Service::AfterInboundIpSec(PACKET_BUFFER* old_packet, PACKET_BUFFER* packet,
                                      const ReceivedDatagram& datagram) {
  // The header stays in head room, where the instances find it.
  const EFI_STATUS status =
      PrependIpv4Header(packet, datagram.head, datagram.options, datagram.options_length);
  if (EFI_ERROR(status)) return status;
  TrimPacketBuffer(packet, kIp4HeaderLength + datagram.options_length, true);
  std::memcpy(packet->ProtocolScratch, old_packet->ProtocolScratch, sizeof(RxPacketInfo));
  return EFI_SUCCESS;
}

// --- Input ---------------------------------------------------------------------------------

CastType Service::Classify(void* self, UINT32 source, UINT32 destination) {
  auto* service = static_cast<Service*>(self);
  CastType cast = service->mnp_config_.EnablePromiscuousReceive ? kPromiscuous : kNotForUs;
  for (Interface* interface : service->interfaces_) {
    if (!interface->Configured()) continue;
    const InterfaceAddress address = interface->Address();
    const AddressCast from = CastOfAddress(source, address);
    if (from == kCastSubnetBroadcast || from == kCastNetBroadcast) continue;
    const auto to = static_cast<CastType>(CastOfAddress(destination, address));
    if (to > cast) return to;
  }
  if (destination == 0xFFFFFFFF) {
    Interface* interface = service->FindInterfaceForNet(source);
    const AddressCast from =
        interface != nullptr ? CastOfAddress(source, interface->Address()) : kCastNone;
    if (interface != nullptr && from != kCastSubnetBroadcast && from != kCastNetBroadcast) {
      return kLimitedBroadcast;
    }
  }
  if (IsMulticastIpv4(destination) && service->igmp_.Find(destination) != nullptr) {
    return kMulticast;
  }
  return cast;
}

void Service::AcceptFrame(PACKET_BUFFER* packet, EFI_STATUS status, UINTN link_flags) {
  if (EFI_ERROR(status) || state_ == ServiceState::kDestroyed) {
    if (packet != nullptr) ReleasePacketBuffer(packet);
    return;
  }
  ReceivedDatagram datagram{};
  if (packet->DataLength >= kIp4HeaderLength &&
      CheckReceivedDatagram(&reassembly_, &packet, link_flags, Classify, this, &datagram) ==
          EFI_SUCCESS &&
      UnwrapIpSec(packet, link_flags, datagram)) {
    InfoOf(packet).Status = EFI_SUCCESS;
    if (datagram.head.Protocol == kIpProtocolIcmp) {
      HandleIcmp(packet, datagram);
    } else if (datagram.head.Protocol == kIpProtocolIgmp) {
      if (auto bytes = Buffer::Zeroed(packet->DataLength); bytes) {
        CopyPacketBytes(packet, 0, packet->DataLength, bytes->data());
        igmp_.Receive(bytes->data(), packet->DataLength);
      }
      ReleasePacketBuffer(packet);
    } else {
      Distribute(packet, datagram);
      DispatchDeferred();
    }
  } else if (packet != nullptr && packet->DataLength < kIp4HeaderLength) {
    ReleasePacketBuffer(packet);
  }
  if (default_interface_ != nullptr) (void)default_interface_->StartReceive();
}

bool Service::UnwrapIpSec(PACKET_BUFFER*& packet, UINTN link_flags, ReceivedDatagram& datagram) {
  if (IpSec() == nullptr) return true;
  PACKET_BUFFER* received = packet;
  const EFI_STATUS status = RunIpSec(datagram.head, packet, datagram.options,
                                     datagram.options_length, EfiIPsecInBound, nullptr);
  auto drop = [&] {
    ReleasePacketBuffer(packet);
    packet = nullptr;
    return false;
  };
  if (EFI_ERROR(status)) return drop();
  if (IsZeroHeader(datagram.head)) {
    // Tunnel mode: the service handed back a whole inner datagram, checked as a new arrival.
    if (packet->DataLength < kIp4HeaderLength) return drop();
    return CheckReceivedDatagram(&reassembly_, &packet, link_flags, Classify, this, &datagram) ==
           EFI_SUCCESS;
  }
  if (packet != received && EFI_ERROR(AfterInboundIpSec(received, packet, datagram))) {
    return drop();
  }
  return true;
}

void Service::HandleIcmp(PACKET_BUFFER* packet, const ReceivedDatagram& datagram) {
  const IcmpClass kind = CheckIcmpMessage(packet);
  UINT8 type = 0;
  CopyPacketBytes(packet, 0, 1, &type);
  if (kind == IcmpClass::kError && type == kIcmpRedirect) {
    if (const auto redirect = ReadRedirect(packet); redirect) {
      for (Interface* interface : interfaces_) {
        if (!interface->Configured() || interface->Ip() != redirect->QuotedSource) continue;
        if (((redirect->Gateway ^ interface->Ip()) & interface->Mask()) != 0) break;
        for (Instance* instance : interface->Instances()) {
          if (instance->Routes() != nullptr) {
            (void)ApplyRedirect(instance->Routes(), *redirect, datagram.head.Source);
          }
        }
        break;
      }
    }
    ReleasePacketBuffer(packet);
    return;
  }
  if (kind == IcmpClass::kError) {
    InfoOf(packet).Status = EFI_ICMP_ERROR;
    Distribute(packet, {datagram.head, nullptr, 0});
    return;
  }
  if (kind == IcmpClass::kQuery && type == kIcmpEchoRequest) {
    PACKET_BUFFER* reply = MakeEchoReply(packet);
    ReleasePacketBuffer(packet);
    if (reply == nullptr) return;
    HeaderRecord head{.TypeOfService = 0,
                      .Fragment = 0,
                      .TimeToLive = 64,
                      .Protocol = kIpProtocolIcmp,
                      .Source = 0,
                      .Destination = datagram.head.Source};
    if (EFI_ERROR(SendDatagram(nullptr, reply, head, nullptr, 0, 0, ReleaseSentFrame, nullptr))) {
      ReleasePacketBuffer(reply);
    }
    return;
  }
  if (kind == IcmpClass::kQuery) {
    Distribute(packet, {datagram.head, nullptr, 0});
    return;
  }
  ReleasePacketBuffer(packet);
}

void Service::Distribute(PACKET_BUFFER* packet, const ReceivedDatagram& datagram) {
  RxPacketInfo& info = InfoOf(packet);
  const UINTN received_cast = info.CastType;
  bool queued = false;
  for (Interface* interface : interfaces_) {
    if (!interface->Configured()) continue;
    UINTN cast = received_cast;
    if (cast != kMulticast && cast != kLimitedBroadcast) {
      cast = interface->Ip() == 0
                 ? UINTN{kLocalHost}
                 : UINTN{CastOfAddress(datagram.head.Destination, interface->Address())};
      if (cast == kNotForUs) {
        if (!interface->Promiscuous()) continue;
        cast = kPromiscuous;
      }
    }
    info.CastType = cast;
    for (Instance* instance : interface->Instances()) {
      if (!instance->Accepts(info, datagram.head, packet)) continue;
      instance->Enqueue(packet);
      queued = true;
    }
  }
  ReleasePacketBuffer(packet);
  if (!queued) return;
  for (Interface* interface : interfaces_) {
    if (!interface->Configured()) continue;
    for (Instance* instance : interface->Instances()) (void)instance->Deliver();
  }
}

}  // namespace ip4
