// The socket a session's connection runs over: a TCPv4 or TCPv6 child set up as an active endpoint,
// with a connect, a send of several pieces as one transmit and a receive that fills exactly the
// bytes asked for, each wait bounded by an optional time-out event, and the reset with abort.
// Every wait polls the TCP protocol at the caller's level; the tokens' notifications only set
// flags.
#pragma once

#include <span>

#include "base/bytes.h"
#include "uefi/system_table.h"
#include "uefi/tcp4.h"
#include "uefi/tcp6.h"

namespace iscsi {

// What a session needs of its connection.
class Stream {
 public:
  // Sends the pieces in order as one transmit.
  virtual Result<> Send(std::span<const ByteView> pieces) = 0;
  // Fills `out` exactly; "time out" when `timeout` (optional) is signalled first.
  virtual Result<> Receive(MutableByteView out, EFI_EVENT timeout) = 0;

 protected:
  ~Stream() = default;
};

struct Ipv4Endpoints {
  EFI_IPv4_ADDRESS local;
  EFI_IPv4_ADDRESS subnet_mask;
  EFI_IPv4_ADDRESS gateway;  // 0.0.0.0: none
  EFI_IPv4_ADDRESS remote;
  UINT16 remote_port;
};

// Over IPv6 the station address is the one the stack configured.
struct Ipv6Endpoints {
  EFI_IPv6_ADDRESS remote;
  UINT16 remote_port;
};

// What tells the two kinds of socket apart: their protocol, tokens and configuration.
struct Tcp4Socket {
  static constexpr UINT8 kIpVersion = 4;
  using Protocol = EFI_TCP4_PROTOCOL;
  using Endpoints = Ipv4Endpoints;
  using ConnectionToken = EFI_TCP4_CONNECTION_TOKEN;
  using IoToken = EFI_TCP4_IO_TOKEN;
  using CloseToken = EFI_TCP4_CLOSE_TOKEN;
  using ReceiveData = EFI_TCP4_RECEIVE_DATA;
  using TransmitData = EFI_TCP4_TRANSMIT_DATA;
  using FragmentData = EFI_TCP4_FRAGMENT_DATA;
  static const EFI_GUID& BindingGuid() { return EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID; }
  static const EFI_GUID& ProtocolGuid() { return EFI_TCP4_PROTOCOL_GUID; }
  static Result<> Configure(EFI_BOOT_SERVICES* boot, Protocol* tcp, const Endpoints& endpoints,
                            EFI_TCP4_OPTION* option);
};

struct Tcp6Socket {
  static constexpr UINT8 kIpVersion = 6;
  using Protocol = EFI_TCP6_PROTOCOL;
  using Endpoints = Ipv6Endpoints;
  using ConnectionToken = EFI_TCP6_CONNECTION_TOKEN;
  using IoToken = EFI_TCP6_IO_TOKEN;
  using CloseToken = EFI_TCP6_CLOSE_TOKEN;
  using ReceiveData = EFI_TCP6_RECEIVE_DATA;
  using TransmitData = EFI_TCP6_TRANSMIT_DATA;
  using FragmentData = EFI_TCP6_FRAGMENT_DATA;
  static const EFI_GUID& BindingGuid() { return EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID; }
  static const EFI_GUID& ProtocolGuid() { return EFI_TCP6_PROTOCOL_GUID; }
  // While the adapter's address is not ready ("no mapping"), polls and tries again for up to
  // 10 seconds.
  static Result<> Configure(EFI_BOOT_SERVICES* boot, Protocol* tcp, const Endpoints& endpoints,
                            EFI_TCP6_OPTION* option);
};

template <class Socket>
class BasicTcpTransport final : public Stream {
 public:
  BasicTcpTransport(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller)
      : boot_(boot), image_(image), controller_(controller) {}
  ~BasicTcpTransport();
  BasicTcpTransport(const BasicTcpTransport&) = delete;
  BasicTcpTransport& operator=(const BasicTcpTransport&) = delete;

  // "Unsupported" for an IP version other than the socket's.
  Result<> Create(UINT8 ip_version, const typename Socket::Endpoints& endpoints);
  Result<> Connect(EFI_EVENT timeout);
  Result<> Send(std::span<const ByteView> pieces) override;
  Result<> Receive(MutableByteView out, EFI_EVENT timeout) override;
  // Closes with abort and waits for the close to complete.
  void Reset();
  // Gives the child back; Create may be called again after.
  void Destroy();

  EFI_HANDLE Child() const { return child_; }
  typename Socket::Protocol* Protocol() const { return tcp_; }

 private:
  // Polls until `done` is set or `timeout` fires; false on the time-out.
  bool WaitFor(const volatile bool& done, EFI_EVENT timeout);
  static void EFIAPI SetDone(EFI_EVENT event, void* flag);

  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  EFI_HANDLE child_ = nullptr;
  typename Socket::Protocol* tcp_ = nullptr;
  EFI_TCP4_OPTION option_{};
  typename Socket::ConnectionToken connect_{};
  typename Socket::IoToken transmit_{};
  typename Socket::IoToken receive_{};
  typename Socket::CloseToken close_{};
  typename Socket::ReceiveData receive_data_{};
  volatile bool connect_done_ = false, transmit_done_ = false, receive_done_ = false,
                close_done_ = false;
};

using TcpTransport = BasicTcpTransport<Tcp4Socket>;
using Tcp6Transport = BasicTcpTransport<Tcp6Socket>;

// The controller's link: success with media, "no media" without. An adapter that reports its
// media state while it is still finding the link is asked again for at most `timeout` (100-ns
// units), then "time out".
Result<> WaitForMedia(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller, UINT64 timeout);

}  // namespace iscsi
