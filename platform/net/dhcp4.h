// The DHCPv4 client: a driver that gives every network interface with a managed network the
// DHCPv4 service binding. Each child speaks DHCP over a managed-network child of its own: it
// discovers, takes the first offer its caller's callback accepts (an offer the callback answers
// with an error is passed over), requests it and keeps the acknowledgement as its reply packet.
// One child at a time runs an exchange on an interface. Stop ends the exchange and keeps the
// lease; only Release gives it back. The lease is renewed when the caller asks for it.
#pragma once

#include "base/buffer.h"
#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/net/dhcp4_packet.h"
#include "uefi/dhcp4.h"
#include "uefi/managed_network.h"

namespace net {

class Dhcp4Service;

class Dhcp4Child {
 public:
  explicit Dhcp4Child(Dhcp4Service& service) : service_(service) {}
  ~Dhcp4Child();
  Dhcp4Child(const Dhcp4Child&) = delete;
  Dhcp4Child& operator=(const Dhcp4Child&) = delete;

  // Makes the managed-network child and the events the exchange needs.
  Result<> Open(EFI_HANDLE handle);
  EFI_DHCP4_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE Handle() const { return handle_; }
  EFI_DHCP4_STATE State() const { return state_; }

 private:
  Result<> GetModeData(EFI_DHCP4_MODE_DATA* mode);
  Result<> Configure(EFI_DHCP4_CONFIG_DATA* config);
  Result<> Start(EFI_EVENT completion);
  Result<> RenewRebind(BOOLEAN rebind, EFI_EVENT completion);
  Result<> Release();
  Result<> Stop();
  Result<> Build(EFI_DHCP4_PACKET* seed, UINT32 delete_count, UINT8* delete_list,
                 UINT32 append_count, EFI_DHCP4_PACKET_OPTION** append_list,
                 EFI_DHCP4_PACKET** new_packet);
  Result<> TransmitReceive(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN* token);
  Result<> Parse(EFI_DHCP4_PACKET* packet, UINT32* count, EFI_DHCP4_PACKET_OPTION** list);

  Result<> StoreConfig(const EFI_DHCP4_CONFIG_DATA& config);
  void ForgetConfig();
  Result<> StartLink();
  void StopLink();
  // Waits for the exchange when there is no completion event to signal.
  EFI_STATUS Await(EFI_EVENT completion);
  void BeginDiscover();
  EFI_STATUS SendMessage(dhcp::MessageType type);
  EFI_STATUS Transmit(ByteView message, bool broadcast);
  EFI_STATUS Notify(EFI_DHCP4_EVENT event, Buffer& packet);
  void Finish(EFI_STATUS status);
  void Fail(EFI_STATUS status);
  void HandleFrame(const EFI_MANAGED_NETWORK_RECEIVE_DATA& data);
  void HandleOffer(ByteView message);
  void HandleAck(ByteView message, const UINT8* server_mac);
  void HandleNak();
  void ArmRetry();
  void Tick();
  static void EFIAPI OnReceive(EFI_EVENT, void* self);
  static void EFIAPI OnTick(EFI_EVENT, void* self);

  Dhcp4Service& service_;
  EFI_HANDLE handle_ = nullptr;
  EFI_HANDLE mnp_child_ = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* mnp_ = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN receive_{};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN transmit_token_{};
  EFI_MANAGED_NETWORK_TRANSMIT_DATA transmit_data_{};
  Buffer transmit_bytes_;
  EFI_MAC_ADDRESS destination_{};
  EFI_EVENT timer_ = nullptr;
  bool receiving_ = false;

  bool configured_ = false;
  EFI_DHCP4_CONFIG_DATA config_{};
  Vector<UINT32> discover_timeouts_, request_timeouts_;
  Vector<Buffer> options_;
  Vector<EFI_DHCP4_PACKET_OPTION*> option_list_;

  EFI_DHCP4_STATE state_ = Dhcp4Stopped;
  bool running_ = false;  // an exchange (start, renewal or rebinding) waits for an answer
  EFI_STATUS result_ = EFI_SUCCESS;
  EFI_EVENT completion_ = nullptr;
  UINT32 xid_ = 0;
  UINT32 tries_ = 0;
  UINT32 seconds_left_ = 0;
  UINT16 seconds_ = 0;
  bool offered_ = false;
  Buffer offer_;  // the selected offer, as an EFI_DHCP4_PACKET
  Buffer reply_;  // the acknowledgement of the lease, as an EFI_DHCP4_PACKET
  EFI_IPv4_ADDRESS client_{}, server_{}, router_{}, mask_{};
  UINT8 server_mac_[6] = {};
  UINT32 lease_time_ = 0;

  ProtocolInstance<EFI_DHCP4_PROTOCOL> protocol_{
      this,
      {.GetModeData = Thunk<&Dhcp4Child::GetModeData>{},
       .Configure = Thunk<&Dhcp4Child::Configure>{},
       .Start = Thunk<&Dhcp4Child::Start>{},
       .RenewRebind = Thunk<&Dhcp4Child::RenewRebind>{},
       .Release = Thunk<&Dhcp4Child::Release>{},
       .Stop = Thunk<&Dhcp4Child::Stop>{},
       .Build = Thunk<&Dhcp4Child::Build>{},
       .TransmitReceive = Thunk<&Dhcp4Child::TransmitReceive>{},
       .Parse = Thunk<&Dhcp4Child::Parse>{}}};
};

// The DHCPv4 service of one network interface.
class Dhcp4Service {
 public:
  Dhcp4Service(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller,
               EFI_SERVICE_BINDING_PROTOCOL* mnp_binding)
      : boot_(boot), image_(image), controller_(controller), mnp_binding_(mnp_binding) {}
  ~Dhcp4Service();

  EFI_BOOT_SERVICES* Boot() const { return boot_; }
  EFI_HANDLE Image() const { return image_; }
  EFI_HANDLE Controller() const { return controller_; }
  EFI_SERVICE_BINDING_PROTOCOL* MnpBinding() const { return mnp_binding_; }
  EFI_SERVICE_BINDING_PROTOCOL* Binding() { return binding_.get(); }
  const Vector<Dhcp4Child*>& Children() const { return children_; }
  // The child whose configuration holds the interface, if any.
  Dhcp4Child*& Active() { return active_; }
  Result<> DestroyChild(EFI_HANDLE handle);

 private:
  Result<> CreateChild(EFI_HANDLE* handle);

  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  EFI_SERVICE_BINDING_PROTOCOL* mnp_binding_;
  Vector<Dhcp4Child*> children_;
  Dhcp4Child* active_ = nullptr;
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> binding_{
      this,
      {.CreateChild = Thunk<&Dhcp4Service::CreateChild>{},
       .DestroyChild = Thunk<&Dhcp4Service::DestroyChild>{}}};
};

class Dhcp4Driver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  Dhcp4Driver() : UefiDriver(kVersion, u"DHCPv4 client") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Bound {
    EFI_HANDLE controller;
    Owned<Dhcp4Service> service;
  };
  Vector<Bound> bound_;
};

}  // namespace net
