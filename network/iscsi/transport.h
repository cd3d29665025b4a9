// The socket a session's connection runs over: a TCPv4 child set up as an active endpoint,
// with a connect, a send of several pieces as one transmit and a receive that fills exactly the
// bytes asked for, each wait bounded by an optional time-out event, and the reset with abort.
// Every wait polls the TCP protocol at the caller's level; the tokens' notifications only set
// flags.
#pragma once

#include <span>

#include "base/bytes.h"
#include "uefi/tcp4.h"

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

class TcpTransport final : public Stream {
 public:
  TcpTransport(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller)
      : boot_(boot), image_(image), controller_(controller) {}
  ~TcpTransport();
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // "Unsupported" for an IP version other than 4: this platform has no TCPv6.
  Result<> Create(UINT8 ip_version, const Ipv4Endpoints& endpoints);
  Result<> Connect(EFI_EVENT timeout);
  Result<> Send(std::span<const ByteView> pieces) override;
  Result<> Receive(MutableByteView out, EFI_EVENT timeout) override;
  // Closes with abort and waits for the close to complete.
  void Reset();
  // Gives the child back; Create may be called again after.
  void Destroy();

  EFI_HANDLE Child() const { return child_; }
  EFI_TCP4_PROTOCOL* Protocol() const { return tcp_; }

 private:
  // Polls until `done` is set or `timeout` fires; false on the time-out.
  bool WaitFor(const volatile bool& done, EFI_EVENT timeout);
  static void EFIAPI SetDone(EFI_EVENT event, void* flag);

  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  EFI_HANDLE child_ = nullptr;
  EFI_TCP4_PROTOCOL* tcp_ = nullptr;
  EFI_TCP4_OPTION option_{};
  EFI_TCP4_CONNECTION_TOKEN connect_{};
  EFI_TCP4_IO_TOKEN transmit_{};
  EFI_TCP4_IO_TOKEN receive_{};
  EFI_TCP4_CLOSE_TOKEN close_{};
  EFI_TCP4_RECEIVE_DATA receive_data_{};
  volatile bool connect_done_ = false, transmit_done_ = false, receive_done_ = false,
                close_done_ = false;
};

// Waits until the controller's link reports media, for at most `timeout` (100-ns units);
// "no media" when it never does.
Result<> WaitForMedia(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller, UINT64 timeout);

}  // namespace iscsi
