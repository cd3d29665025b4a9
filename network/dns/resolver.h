// Looks up a host's IPv4 addresses from the DNS servers the network settings name: one query
// at a time over UDP through an IPv4 child of its own, each server in turn, with a bounded wait
// for each answer. Answers from another address or port, or to another question, are ignored.
#pragma once

#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/vector.h"
#include "uefi/ip4.h"

namespace dns {

struct LookupOptions {
  UINT32 wait_milliseconds = 2000;  // for each answer
  UINT32 rounds = 2;                // over the whole server list
  // The station's own address; all zero to use the adapter's default.
  EFI_IPv4_ADDRESS station{};
  EFI_IPv4_ADDRESS subnet_mask{};
};

class Resolver {
 public:
  // `controller` carries EFI_IP4_SERVICE_BINDING_PROTOCOL; `image` is the caller's driver.
  Resolver(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller)
      : boot_(boot), image_(image), controller_(controller) {}
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses (host order) of `host`. EFI_INVALID_PARAMETER for a name that is not a host
  // name or no servers, EFI_NOT_FOUND when the name has no address, EFI_TIMEOUT when no server
  // answered, EFI_DEVICE_ERROR when the servers report failures.
  Result<Vector<UINT32>> Lookup(std::string_view host, std::span<const EFI_IPv4_ADDRESS> servers,
                                const LookupOptions& options = {});

 private:
  Result<> Open(const LookupOptions& options);
  void Close();
  // One query to one server and its answer, or the end of the wait.
  Result<Vector<UINT32>> Ask(std::string_view host, UINT32 server, UINT32 wait_milliseconds);
  // A UDP datagram from `server`'s DNS port to `port`, or nothing.
  ByteView Payload(const EFI_IP4_RECEIVE_DATA& data, UINT32 server, UINT16 port);

  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  EFI_HANDLE child_ = nullptr;
  EFI_IP4_PROTOCOL* ip4_ = nullptr;
  UINT32 station_ = 0;
  UINT64 mix_ = 0;
  UINT8 datagram_[1500];
};

}  // namespace dns
