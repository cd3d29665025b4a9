// A host-name lookup over DNSv6.
#include "network/iscsi/dns6_lookup.h"

#include "base/vector.h"
#include "uefi/dns6.h"

namespace iscsi {

namespace {

// Resolves a host name to one IPv6 address by running an asynchronous DNSv6 query to its end.
// LookUpIpv6 copies the name and servers into the forms the protocol takes, opens a child of the
// service binding and polls it until the completion event sets a flag or the timer fires. Two
// small owners give back the child and the events on each way out; the events are declared later,
// so they are closed before the child is reset and destroyed.
constexpr UINT8 kUdp = 17;
constexpr UINT64 kAnswerWait = 20ull * 10'000'000;  // 20 s

// Runs at TPL_NOTIFY in the middle of the polling loop, so the flag is volatile and the loop reads
// it afresh each round.
void EFIAPI SetDone(EFI_EVENT, void* done) { *static_cast<volatile bool*>(done) = true; }

// A DNSv6 child of the adapter, configured for one lookup and given back after it.
class Dns6Child {
 public:
  Dns6Child(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller)
      : boot_(boot), image_(image), controller_(controller) {}
  // Undoes as much as Open reached: a child whose protocol could not be opened is destroyed
  // without being reset or closed.
  ~Dns6Child() {
    if (dns_ != nullptr) {
      dns_->Configure(dns_, nullptr);
      boot_->CloseProtocol(child_, &protocol_guid_, image_, controller_);
    }
    if (child_ != nullptr) binding_->DestroyChild(binding_, child_);
  }
  Dns6Child(const Dns6Child&) = delete;
  Dns6Child& operator=(const Dns6Child&) = delete;

  Result<EFI_DNS6_PROTOCOL*> Open() {
    EFI_GUID binding_guid = EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID;
    void* found = nullptr;
    TRY_STATUS(boot_->OpenProtocol(controller_, &binding_guid, &found, image_, controller_,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    binding_ = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
    TRY_STATUS(binding_->CreateChild(binding_, &child_));
    TRY_STATUS(boot_->OpenProtocol(child_, &protocol_guid_, &found, image_, controller_,
                                   EFI_OPEN_PROTOCOL_BY_DRIVER));
    dns_ = static_cast<EFI_DNS6_PROTOCOL*>(found);
    return dns_;
  }

 private:
  EFI_BOOT_SERVICES* boot_;
  EFI_HANDLE image_, controller_;
  EFI_GUID protocol_guid_ = EFI_DNS6_PROTOCOL_GUID;
  EFI_SERVICE_BINDING_PROTOCOL* binding_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  EFI_DNS6_PROTOCOL* dns_ = nullptr;
};

// An event closed when it goes.
struct OwnedEvent {
  explicit OwnedEvent(EFI_BOOT_SERVICES* boot) : boot(boot) {}
  ~OwnedEvent() {
    if (event != nullptr) boot->CloseEvent(event);
  }
  OwnedEvent(const OwnedEvent&) = delete;
  OwnedEvent& operator=(const OwnedEvent&) = delete;
  EFI_BOOT_SERVICES* boot;
  EFI_EVENT event = nullptr;
};

}  // namespace

Result<EFI_IPv6_ADDRESS> LookUpIpv6(EFI_BOOT_SERVICES* boot, EFI_HANDLE image,
                                    EFI_HANDLE controller, std::string_view host,
                                    std::span<const EFI_IPv6_ADDRESS> servers) {
  if (host.empty() || servers.empty()) return Failure(EFI_INVALID_PARAMETER);
  Vector<EFI_IPv6_ADDRESS> server_list;
  for (const EFI_IPv6_ADDRESS& server : servers) TRY(server_list.Append(server));
  // The whole name with its terminator, however long the text it came from.
  Vector<CHAR16> name;
  TRY(name.Reserve(host.size() + 1));
  // Going through UINT8 keeps a byte of 0x80 or more from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (const char c : host) TRY(name.Append(static_cast<CHAR16>(static_cast<UINT8>(c))));
  TRY(name.Append(CHAR16{0}));

  Dns6Child child(boot, image, controller);
  EFI_DNS6_PROTOCOL* dns = TRY(child.Open());
  EFI_DNS6_CONFIG_DATA config{};
  config.EnableDnsCache = TRUE;
  config.Protocol = kUdp;
  config.DnsServerCount = static_cast<UINT32>(server_list.size());
  config.DnsServerList = server_list.data();
  TRY_STATUS(dns->Configure(dns, &config));

  volatile bool done = false;
  OwnedEvent completion(boot), timer(boot);
  TRY_STATUS(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetDone, const_cast<bool*>(&done),
                               &completion.event));
  TRY_STATUS(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer.event));
  EFI_DNS6_COMPLETION_TOKEN token{};
  token.Event = completion.event;
  TRY_STATUS(dns->HostNameToIp(dns, name.data(), &token));
  TRY_STATUS(boot->SetTimer(timer.event, TimerRelative, kAnswerWait));
  while (!done) {
    if (boot->CheckEvent(timer.event) == EFI_SUCCESS) {
      // The token lives on this stack frame, so the driver has to let go of it before the function
      // returns.
      dns->Cancel(dns, &token);
      return Failure(EFI_TIMEOUT);
    }
    dns->Poll(dns);
  }
  DNS6_HOST_TO_ADDR_DATA* answer = token.RspData.H2AData;
  const bool found = token.Status == EFI_SUCCESS && answer != nullptr && answer->IpCount != 0 &&
                     answer->IpList != nullptr;
  // The address is copied out first, because the answer and its list are pool memory that is freed
  // next, also when the answer is of no use.
  const EFI_IPv6_ADDRESS first = found ? answer->IpList[0] : EFI_IPv6_ADDRESS{};
  if (answer != nullptr) {
    if (answer->IpList != nullptr) boot->FreePool(answer->IpList);
    boot->FreePool(answer);
  }
  if (!found) return Failure(EFI_DEVICE_ERROR);
  return first;
}

}  // namespace iscsi
