// The virtio network device behind the simple network protocol.
#include "platform/net/virtio_net.h"

#include <cstring>
#include <utility>

#include "base/hardware.h"
#include "uefi/pci_io.h"

namespace virtio {
namespace {

constexpr uint64_t kFeatureMac = uint64_t{1} << 5;
constexpr uint64_t kFeatureStatus = uint64_t{1} << 16;
constexpr uint32_t kConfigMac = 0;
constexpr uint32_t kConfigStatus = 6;
constexpr uint16_t kLinkUp = 1;
constexpr uint16_t kReceiveQueue = 0;
constexpr uint16_t kTransmitQueue = 1;
constexpr uint64_t kTransmitPolls = 50'000'000;
constexpr UINT32 kSlot = NetDevice::kHeaderLength + NetDevice::kMaxFrame;
constexpr UINT32 kFilterMask =
    EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
    EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
    EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

EFI_GUID* SnpGuid() { return const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID); }

}  // namespace

Result<> NetDevice::Probe() {
  transport_ = TRY(Transport::Attach(function_));
  const uint64_t features = TRY(transport_->Start(kFeatureMac | kFeatureStatus));
  mode_.State = EfiSimpleNetworkStopped;
  mode_.HwAddressSize = 6;
  mode_.MediaHeaderSize = 14;
  mode_.MaxPacketSize = 1500;
  mode_.ReceiveFilterMask = kFilterMask;
  mode_.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  mode_.IfType = 1;  // Ethernet
  mode_.MacAddressChangeable = FALSE;
  mode_.MultipleTxSupported = FALSE;
  if ((features & kFeatureMac) != 0) {
    for (uint32_t i = 0; i < 6; ++i) {
      mode_.CurrentAddress.Addr[i] =
          static_cast<UINT8>(transport_->DeviceConfig(kConfigMac + i, 1));
    }
  }
  mode_.PermanentAddress = mode_.CurrentAddress;
  std::memset(mode_.BroadcastAddress.Addr, 0xFF, 6);
  link_status_ = (features & kFeatureStatus) != 0;
  mode_.MediaPresentSupported = link_status_;
  mode_.MediaPresent = TRUE;
  RefreshLink();
  transport_->Reset();
  return {};
}

void NetDevice::Halt() {
  if (transport_) transport_->Reset();
}

void NetDevice::RefreshLink() {
  if (!link_status_ || !transport_) return;
  mode_.MediaPresent = (transport_->DeviceConfig(kConfigStatus, 2) & kLinkUp) != 0;
}

Result<> NetDevice::StartMember() {
  if (mode_.State != EfiSimpleNetworkStopped) return Failure(EFI_ALREADY_STARTED);
  mode_.State = EfiSimpleNetworkStarted;
  return {};
}

Result<> NetDevice::StopMember() {
  if (mode_.State == EfiSimpleNetworkStopped) return Failure(EFI_NOT_STARTED);
  if (mode_.State == EfiSimpleNetworkInitialized) TRY(ShutdownMember());
  mode_.State = EfiSimpleNetworkStopped;
  return {};
}

Result<> NetDevice::InitializeMember(UINTN, UINTN) {
  if (mode_.State == EfiSimpleNetworkStopped) return Failure(EFI_NOT_STARTED);
  if (mode_.State == EfiSimpleNetworkInitialized) return {};
  auto started = transport_->Start(kFeatureMac | kFeatureStatus);
  if (!started) return Failure(EFI_DEVICE_ERROR);
  receive_ = TRY(Queue::Create(*transport_, kReceiveQueue));
  transmit_ = TRY(Queue::Create(*transport_, kTransmitQueue));
  const uint16_t buffers = receive_.Size() < kReceiveBuffers ? receive_.Size() : kReceiveBuffers;
  receive_memory_ = TRY(Buffer::Zeroed(size_t{kSlot} * buffers));
  transmit_slots_ = transmit_.Size() < kTransmitSlots ? transmit_.Size() : kTransmitSlots;
  transmit_memory_ = TRY(Buffer::Zeroed(size_t{kSlot} * transmit_slots_));
  TRY(sent_.Reserve(transmit_slots_));
  for (void*& buffer : in_flight_) buffer = nullptr;
  transport_->SetDriverOk();
  for (uint16_t i = 0; i < buffers; ++i) {
    TRY(receive_.Post(i, {BusAddress(receive_memory_.data() + size_t{kSlot} * i), kSlot, true}));
  }
  mode_.State = EfiSimpleNetworkInitialized;
  RefreshLink();
  return {};
}

Result<> NetDevice::ResetMember(BOOLEAN) {
  if (mode_.State != EfiSimpleNetworkInitialized) return Failure(EFI_NOT_STARTED);
  return {};
}

Result<> NetDevice::ShutdownMember() {
  if (mode_.State != EfiSimpleNetworkInitialized) return Failure(EFI_NOT_STARTED);
  transport_->Reset();  // the device lets go of the buffers before they are freed
  receive_ = Queue{};
  transmit_ = Queue{};
  receive_memory_.Reset();
  transmit_memory_.Reset();
  sent_ = Vector<void*>{};
  for (void*& buffer : in_flight_) buffer = nullptr;
  transmit_slots_ = 0;
  mode_.State = EfiSimpleNetworkStarted;
  return {};
}

Result<> NetDevice::ReceiveFilters(UINT32 enable, UINT32 disable, BOOLEAN reset_filter, UINTN count,
                                   EFI_MAC_ADDRESS* filter) {
  if (mode_.State != EfiSimpleNetworkInitialized) return Failure(EFI_NOT_STARTED);
  if (((enable | disable) & ~kFilterMask) != 0 || count > MAX_MCAST_FILTER_CNT ||
      (count > 0 && filter == nullptr)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  mode_.ReceiveFilterSetting = (mode_.ReceiveFilterSetting | enable) & ~disable;
  if (reset_filter) mode_.MCastFilterCount = 0;
  if (count > 0) {
    mode_.MCastFilterCount = static_cast<UINT32>(count);
    for (UINTN i = 0; i < count; ++i) mode_.MCastFilter[i] = filter[i];
  }
  return {};
}

Result<> NetDevice::StationAddress(BOOLEAN, EFI_MAC_ADDRESS*) { return Failure(EFI_UNSUPPORTED); }

Result<> NetDevice::Statistics(BOOLEAN, UINTN*, EFI_NETWORK_STATISTICS*) {
  return Failure(EFI_UNSUPPORTED);
}

Result<> NetDevice::McastIpToMac(BOOLEAN ipv6, EFI_IP_ADDRESS* ip, EFI_MAC_ADDRESS* mac) {
  if (ip == nullptr || mac == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *mac = {};
  if (ipv6) {
    mac->Addr[0] = mac->Addr[1] = 0x33;
    std::memcpy(mac->Addr + 2, ip->v6.Addr + 12, 4);
    return {};
  }
  if ((ip->v4.Addr[0] & 0xF0) != 0xE0) return Failure(EFI_INVALID_PARAMETER);
  const UINT8 prefix[] = {0x01, 0x00, 0x5E};
  std::memcpy(mac->Addr, prefix, 3);
  mac->Addr[3] = ip->v4.Addr[1] & 0x7F;
  mac->Addr[4] = ip->v4.Addr[2];
  mac->Addr[5] = ip->v4.Addr[3];
  return {};
}

Result<> NetDevice::NvData(BOOLEAN, UINTN, UINTN, void*) { return Failure(EFI_UNSUPPORTED); }

Result<> NetDevice::GetStatus(UINT32* interrupts, void** tx_buffer) {
  if (mode_.State != EfiSimpleNetworkInitialized) return Failure(EFI_NOT_STARTED);
  // Reading the link is an exit to the host: a caller that only collects its sent buffers, as
  // one does after every frame, is not made to wait for it.
  if (interrupts != nullptr || tx_buffer == nullptr) RefreshLink();
  if (interrupts != nullptr) *interrupts = 0;
  if (tx_buffer != nullptr) {
    CollectSent();
    *tx_buffer = nullptr;
    if (!sent_.empty()) {
      *tx_buffer = sent_[0];
      sent_.Erase(0);
    }
  }
  return {};
}

Result<> NetDevice::Transmit(UINTN header_size, UINTN buffer_size, void* buffer,
                             EFI_MAC_ADDRESS* source, EFI_MAC_ADDRESS* destination,
                             UINT16* protocol) {
  if (mode_.State != EfiSimpleNetworkInitialized) return Failure(EFI_NOT_STARTED);
  if (buffer == nullptr || buffer_size > kMaxFrame) return Failure(EFI_BUFFER_TOO_SMALL);
  auto* bytes = static_cast<UINT8*>(buffer);
  if (header_size != 0) {
    if (header_size != mode_.MediaHeaderSize || destination == nullptr || protocol == nullptr ||
        buffer_size < header_size) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    std::memcpy(bytes, destination->Addr, 6);
    std::memcpy(bytes + 6, (source != nullptr ? source : &mode_.CurrentAddress)->Addr, 6);
    bytes[12] = static_cast<UINT8>(*protocol >> 8);
    bytes[13] = static_cast<UINT8>(*protocol);
  }
  if (buffer_size < 14) return Failure(EFI_BUFFER_TOO_SMALL);
  // The frame is copied into a free slot and goes while the caller carries on; only when every
  // slot is still out does the caller wait for the device.
  uint16_t free = transmit_slots_;
  for (uint64_t poll = 0; free == transmit_slots_; ++poll) {
    CollectSent();
    for (uint16_t i = 0; i < transmit_slots_ && free == transmit_slots_; ++i) {
      if (in_flight_[i] == nullptr) free = i;
    }
    if (free != transmit_slots_) break;
    if (poll == kTransmitPolls) return Failure(EFI_DEVICE_ERROR);
    hw::CpuPause();
  }
  UINT8* slot = transmit_memory_.data() + size_t{kSlot} * free;
  std::memset(slot, 0, kHeaderLength);
  std::memcpy(slot + kHeaderLength, bytes, buffer_size);
  TRY(transmit_.Post(
      free, {BusAddress(slot), static_cast<uint32_t>(kHeaderLength + buffer_size), false}));
  in_flight_[free] = buffer;
  return {};
}

void NetDevice::CollectSent() {
  while (const auto used = transmit_.TakeUsed()) {
    if (used->descriptor >= transmit_slots_ || in_flight_[used->descriptor] == nullptr) continue;
    // A report that finds no room is lost, never the slot.
    (void)sent_.Append(std::exchange(in_flight_[used->descriptor], nullptr));
  }
}

bool NetDevice::Wanted(const UINT8* destination) const {
  const UINT32 filters = mode_.ReceiveFilterSetting;
  if ((filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) != 0) return true;
  if (std::memcmp(destination, mode_.BroadcastAddress.Addr, 6) == 0) {
    return (filters & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  if ((destination[0] & 1) != 0) {
    if ((filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) != 0) return true;
    if ((filters & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) return false;
    for (UINT32 i = 0; i < mode_.MCastFilterCount; ++i) {
      if (std::memcmp(destination, mode_.MCastFilter[i].Addr, 6) == 0) return true;
    }
    return false;
  }
  return (filters & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 &&
         std::memcmp(destination, mode_.CurrentAddress.Addr, 6) == 0;
}

Result<> NetDevice::Receive(UINTN* header_size, UINTN* buffer_size, void* buffer,
                            EFI_MAC_ADDRESS* source, EFI_MAC_ADDRESS* destination,
                            UINT16* protocol) {
  if (mode_.State != EfiSimpleNetworkInitialized) return Failure(EFI_NOT_STARTED);
  if (buffer_size == nullptr || buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  while (true) {
    const auto used = receive_.TakeUsed();
    if (!used) return Failure(EFI_NOT_READY);
    UINT8* slot = receive_memory_.data() + size_t{kSlot} * used->descriptor;
    const UINT32 written = used->length < kSlot ? used->length : kSlot;
    const UINT32 length = written > kHeaderLength ? written - kHeaderLength : 0;
    const UINT8* frame = slot + kHeaderLength;
    const bool wanted = length >= 14 && Wanted(frame);
    EFI_STATUS status = EFI_SUCCESS;
    if (wanted) {
      if (*buffer_size < length) {
        status = EFI_BUFFER_TOO_SMALL;
      } else {
        std::memcpy(buffer, frame, length);
        if (header_size != nullptr) *header_size = 14;
        if (destination != nullptr) std::memcpy(destination->Addr, frame, 6);
        if (source != nullptr) std::memcpy(source->Addr, frame + 6, 6);
        if (protocol != nullptr) *protocol = static_cast<UINT16>(frame[12] << 8 | frame[13]);
      }
      *buffer_size = length;
    }
    // The buffer goes back to the device whatever became of the frame.
    TRY(receive_.Post(used->descriptor, {BusAddress(slot), kSlot, true}));
    if (wanted) return FromStatus(status);
  }
}

Result<> NetDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  const auto identity = TRY(drivers::ControllerIdentity(*this, controller));
  if (DeviceTypeOf(identity.vendor_id, identity.device_id, identity.subsystem_id) !=
      kDeviceNetwork) {
    return Failure(EFI_UNSUPPORTED);
  }
  return {};
}

Result<> NetDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return drivers::BindPciIo(*this, controller, [&](EFI_PCI_IO_PROTOCOL* io) -> Result<> {
    TRY(bound_.Reserve(bound_.size() + 1));
    auto attributes = TRY(drivers::DecodingAndBusMaster::Enable(io));
    auto function = Owned<PciIoFunction>::Make(io);
    if (!function) {
      attributes.Restore();
      return Failure(function.error());
    }
    auto device = Owned<NetDevice>::Make(**function);
    if (!device || !(*device)->Probe()) {
      attributes.Restore();
      return Failure(EFI_DEVICE_ERROR);
    }
    EFI_HANDLE handle = controller;
    const EFI_STATUS status = BootServices()->InstallProtocolInterface(
        &handle, SnpGuid(), EFI_NATIVE_INTERFACE, (*device)->Protocol());
    if (EFI_ERROR(status)) {
      attributes.Restore();
      return Failure(status);
    }
    return bound_.Append(Bound{controller, attributes, std::move(*function), std::move(*device)});
  });
}

Result<> NetDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    Bound& bound = bound_[i];
    if (bound.controller != controller) continue;
    TRY_STATUS(BootServices()->UninstallProtocolInterface(controller, SnpGuid(),
                                                          bound.device->Protocol()));
    bound.device->Halt();
    bound.attributes.Restore();
    BootServices()->CloseProtocol(controller, drivers::PciIoGuid(), Image(), controller);
    bound_.Erase(i);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

}  // namespace virtio
