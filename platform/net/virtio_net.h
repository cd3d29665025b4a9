// The virtio network driver: each virtio network function on PCI gets the simple network
// protocol, polled, with its link state from the device's status field.
#pragma once

#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/drivers/pci_function.h"
#include "platform/virtio/queue.h"
#include "platform/virtio/virtio_blk_driver.h"
#include "uefi/simple_network.h"

namespace virtio {

// One started network device: its queues and buffers and the protocol over them.
class NetDevice {
 public:
  static constexpr UINT32 kMaxFrame = 1518;    // with an 802.1Q tag
  static constexpr UINT32 kHeaderLength = 12;  // struct virtio_net_hdr with num_buffers
  // Enough for a full window of a fast peer between two polls: frames the queue cannot take
  // wait in the host, and a long wait there costs the peer's retransmissions.
  static constexpr uint16_t kReceiveBuffers = 256;
  // Frames on their way out; the device hands each back when it has sent it.
  static constexpr uint16_t kTransmitSlots = 16;

  explicit NetDevice(PciFunction& function) : function_(function) {}
  EFI_SIMPLE_NETWORK_PROTOCOL* Protocol() { return protocol_.get(); }
  // Reads the address and link once so that the mode is filled before Start.
  Result<> Probe();
  void Halt();

 private:
  Result<> StartMember();
  Result<> StopMember();
  Result<> InitializeMember(UINTN extra_rx, UINTN extra_tx);
  Result<> ResetMember(BOOLEAN extended);
  Result<> ShutdownMember();
  Result<> ReceiveFilters(UINT32 enable, UINT32 disable, BOOLEAN reset_filter, UINTN count,
                          EFI_MAC_ADDRESS* filter);
  Result<> StationAddress(BOOLEAN reset, EFI_MAC_ADDRESS* address);
  Result<> Statistics(BOOLEAN reset, UINTN* size, EFI_NETWORK_STATISTICS* table);
  Result<> McastIpToMac(BOOLEAN ipv6, EFI_IP_ADDRESS* ip, EFI_MAC_ADDRESS* mac);
  Result<> NvData(BOOLEAN read_write, UINTN offset, UINTN size, void* buffer);
  Result<> GetStatus(UINT32* interrupts, void** tx_buffer);
  Result<> Transmit(UINTN header_size, UINTN buffer_size, void* buffer, EFI_MAC_ADDRESS* source,
                    EFI_MAC_ADDRESS* destination, UINT16* protocol);
  Result<> Receive(UINTN* header_size, UINTN* buffer_size, void* buffer, EFI_MAC_ADDRESS* source,
                   EFI_MAC_ADDRESS* destination, UINT16* protocol);
  void RefreshLink();
  // Moves the transmits the device has finished into sent_.
  void CollectSent();
  bool Wanted(const UINT8* destination) const;

  PciFunction& function_;
  std::optional<Transport> transport_;
  Queue receive_, transmit_;
  Buffer receive_memory_, transmit_memory_;
  bool link_status_ = false;
  Vector<void*> sent_;  // buffers transmitted and not yet reported by GetStatus
  // Per transmit slot: the caller's buffer while the device has the slot, else null.
  void* in_flight_[kTransmitSlots] = {};
  uint16_t transmit_slots_ = 0;
  EFI_SIMPLE_NETWORK_MODE mode_{};
  ProtocolInstance<EFI_SIMPLE_NETWORK_PROTOCOL> protocol_{
      this,
      {.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
       .Start = Thunk<&NetDevice::StartMember>{},
       .Stop = Thunk<&NetDevice::StopMember>{},
       .Initialize = Thunk<&NetDevice::InitializeMember>{},
       .Reset = Thunk<&NetDevice::ResetMember>{},
       .Shutdown = Thunk<&NetDevice::ShutdownMember>{},
       .ReceiveFilters = Thunk<&NetDevice::ReceiveFilters>{},
       .StationAddress = Thunk<&NetDevice::StationAddress>{},
       .Statistics = Thunk<&NetDevice::Statistics>{},
       .MCastIpToMac = Thunk<&NetDevice::McastIpToMac>{},
       .NvData = Thunk<&NetDevice::NvData>{},
       .GetStatus = Thunk<&NetDevice::GetStatus>{},
       .Transmit = Thunk<&NetDevice::Transmit>{},
       .Receive = Thunk<&NetDevice::Receive>{},
       .WaitForPacket = nullptr,
       .Mode = &mode_}};
};

class NetDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  NetDriver() : UefiDriver(kVersion, u"Virtio network") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Bound {
    EFI_HANDLE controller;
    drivers::DecodingAndBusMaster attributes;
    Owned<PciIoFunction> function;
    Owned<NetDevice> device;
  };
  Vector<Bound> bound_;
};

}  // namespace virtio
