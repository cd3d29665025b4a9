// The TCPv4 driver's records: one Service per adapter that has an IPv4 service, and the
// Instances it hands out as EFI_TCP4_PROTOCOL children. Each instance runs one active-open
// connection over an IPv4 child of its own.
#pragma once

#include <optional>

#include "base/device_path/owned_path.h"
#include "base/driver/uefi_driver.h"
#include "base/protocol.h"
#include "base/vector.h"
#include "network/tcp/connection.h"
#include "uefi/tcp4.h"

namespace tcp {

class Service;
struct TransmitRecord;

class Instance final : public Output {
 public:
  explicit Instance(Service& service) : service_(service) {}
  ~Instance() override;

  // Creates and opens the IPv4 child; `handle` must already carry the protocol.
  Result<> Open(EFI_HANDLE handle);
  // Resets the connection, completes every token with EFI_ABORTED and leaves the IPv4 child
  // unconfigured.
  void Unconfigure();
  // Gives the IPv4 child back.
  void Release();

  EFI_TCP4_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE Handle() const { return handle_; }

  void SendSegment(ByteView segment) override;
  void TransmitDone(TransmitRecord* record);

 private:
  Result<> GetModeData(EFI_TCP4_CONNECTION_STATE* state, EFI_TCP4_CONFIG_DATA* config,
                       EFI_IP4_MODE_DATA* ip4, EFI_MANAGED_NETWORK_CONFIG_DATA* mnp,
                       EFI_SIMPLE_NETWORK_MODE* snp);
  Result<> Configure(EFI_TCP4_CONFIG_DATA* config);
  Result<> Routes(BOOLEAN remove, EFI_IPv4_ADDRESS* subnet, EFI_IPv4_ADDRESS* mask,
                  EFI_IPv4_ADDRESS* gateway);
  Result<> Connect(EFI_TCP4_CONNECTION_TOKEN* token);
  Result<> Accept(EFI_TCP4_LISTEN_TOKEN* token);
  Result<> Transmit(EFI_TCP4_IO_TOKEN* token);
  Result<> Receive(EFI_TCP4_IO_TOKEN* token);
  Result<> Close(EFI_TCP4_CLOSE_TOKEN* token);
  Result<> Cancel(EFI_TCP4_COMPLETION_TOKEN* token);
  Result<> Poll();

  Result<> ConfigureWith(const EFI_TCP4_CONFIG_DATA& config);
  Result<> InstallPath();
  void RemovePath();
  Result<> PostReceive();
  static void EFIAPI Received(EFI_EVENT event, void* self);
  void TakeDatagram();
  static void EFIAPI Ticked(EFI_EVENT event, void* self);
  void RunClock();
  // Completes every token that the connection's state now decides.
  void Progress();
  void FillReceive(EFI_TCP4_IO_TOKEN* token);
  bool FeedTransmit(EFI_TCP4_IO_TOKEN* token);
  void Complete(EFI_TCP4_COMPLETION_TOKEN* token, EFI_STATUS status);
  void AbortTokens(EFI_STATUS status);
  EFI_STATUS ClosedStatus() const;
  Settings SettingsFrom(const EFI_TCP4_CONFIG_DATA& config) const;

  Service& service_;
  EFI_HANDLE handle_ = nullptr;
  EFI_HANDLE ip4_child_ = nullptr;
  EFI_IP4_PROTOCOL* ip4_ = nullptr;
  bool configured_ = false;
  EFI_TCP4_CONFIG_DATA config_{};
  EFI_TCP4_OPTION option_{};
  bool has_option_ = false;
  Endpoints ends_{};
  std::optional<Connection> connection_;
  OwnedDevicePath path_;

  EFI_IP4_COMPLETION_TOKEN receive_{};
  bool receive_posted_ = false;
  Buffer gather_;  // a datagram that came in several fragments
  Vector<TransmitRecord*> transmits_;
  EFI_EVENT clock_ = nullptr, ticker_ = nullptr;

  EFI_TCP4_CONNECTION_TOKEN* connect_token_ = nullptr;
  EFI_TCP4_CLOSE_TOKEN* close_token_ = nullptr;
  Vector<EFI_TCP4_IO_TOKEN*> transmit_tokens_;
  size_t transmit_offset_ = 0;  // bytes of the first transmit token already queued
  Vector<EFI_TCP4_IO_TOKEN*> receive_tokens_;

  ProtocolInstance<EFI_TCP4_PROTOCOL> protocol_{this,
                                                {.GetModeData = Thunk<&Instance::GetModeData>{},
                                                 .Configure = Thunk<&Instance::Configure>{},
                                                 .Routes = Thunk<&Instance::Routes>{},
                                                 .Connect = Thunk<&Instance::Connect>{},
                                                 .Accept = Thunk<&Instance::Accept>{},
                                                 .Transmit = Thunk<&Instance::Transmit>{},
                                                 .Receive = Thunk<&Instance::Receive>{},
                                                 .Close = Thunk<&Instance::Close>{},
                                                 .Cancel = Thunk<&Instance::Cancel>{},
                                                 .Poll = Thunk<&Instance::Poll>{}}};
};

class Service {
 public:
  Service(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller)
      : boot_(boot), image_(image), controller_(controller) {}
  ~Service();

  EFI_BOOT_SERVICES* Boot() const { return boot_; }
  EFI_HANDLE Image() const { return image_; }
  EFI_HANDLE Controller() const { return controller_; }
  EFI_SERVICE_BINDING_PROTOCOL* Binding() { return binding_.get(); }
  const Vector<Instance*>& Children() const { return children_; }

  // A local port for an active open that names none, and an initial sequence number; both
  // differ from one connection to the next and from one boot to the next.
  UINT16 EphemeralPort();
  UINT32 InitialSequence(const Endpoints& ends);
  Result<> DestroyChild(EFI_HANDLE child);

 private:
  Result<> CreateChild(EFI_HANDLE* child);

  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  Vector<Instance*> children_;
  UINT64 mix_ = 0;
  UINT16 next_port_ = 0;
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> binding_{
      this,
      {.CreateChild = Thunk<&Service::CreateChild>{},
       .DestroyChild = Thunk<&Service::DestroyChild>{}}};
};

// Every adapter with an IPv4 service gets EFI_TCP4_SERVICE_BINDING_PROTOCOL.
class Driver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x0a;
  Driver() : UefiDriver(kVersion, u"TCPv4 Network Service Driver") {}
  ~Driver() override;

  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  Vector<Service*> services_;
};

}  // namespace tcp
