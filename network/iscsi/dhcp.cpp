// The initiator's DHCPv4 exchange.
#include "network/iscsi/dhcp.h"

#include <cstring>

#include "base/vector.h"
#include "network/iscsi/lib/root_path.h"
#include "network/iscsi/transport.h"
#include "uefi/dhcp4.h"
#include "uefi/dhcp6.h"
#include "uefi/ip4_config2.h"
#include "uefi/service_binding.h"

namespace iscsi {
namespace {

// Runs one short-lived DHCP exchange on an adapter and puts what it yields into an attempt record.
// Both entry points wait for the link, create a child of the DHCP service binding, open it by
// driver and work on a copy of the attempt, which the callbacks fill in too. The copy replaces the
// caller's record once the whole exchange has succeeded. Over IPv4 the callback chooses among the
// offers and the address data is read from the bound instance; over IPv6 the callback parses the
// reply to an information request. The child is destroyed on both outcomes.
constexpr UINT64 kMediaWait = 20ull * 10'000'000;  // 20 s in 100-ns units
constexpr UINT8 kParameterRequestList = 55;
constexpr UINT8 kSubnetMask = 1, kRouter = 3, kDnsServers = 6, kRootPath = 17;

// The options of a packet as the protocol lists them.
Result<Vector<EFI_DHCP4_PACKET_OPTION*>> OptionsOf(EFI_DHCP4_PROTOCOL* dhcp,
                                                   EFI_DHCP4_PACKET* packet) {
  // With a count of 0 and no list, the first Parse serves to learn the number of options: it
  // answers EFI_BUFFER_TOO_SMALL and sets the count. The second call fills a list of that size.
  UINT32 count = 0;
  Vector<EFI_DHCP4_PACKET_OPTION*> options;
  const EFI_STATUS status = dhcp->Parse(dhcp, packet, &count, nullptr);
  if (status == EFI_SUCCESS && count == 0) return options;
  // Success with a count above zero contradicts a call that gave no room, so it is turned into a
  // device error; a real error is passed on as it is.
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_DEVICE_ERROR);
  for (UINT32 i = 0; i < count; ++i) TRY(options.Append(nullptr));
  // The second call may report fewer options than the first, so the list is cut to the new count
  // and no null placeholder reaches the callers.
  TRY_STATUS(dhcp->Parse(dhcp, packet, &count, options.data()));
  while (options.size() > count) options.PopBack();
  return options;
}

// Takes an offer only when its root path names a target; any other is passed over.
EFI_STATUS EFIAPI OfferCallback(EFI_DHCP4_PROTOCOL* dhcp, void* context, EFI_DHCP4_STATE,
                                EFI_DHCP4_EVENT event, EFI_DHCP4_PACKET* packet,
                                EFI_DHCP4_PACKET**) {
  // Success lets the DHCP driver go on and, while it collects offers, ends the collecting;
  // EFI_NOT_READY makes it wait for more. Other events of the exchange therefore pass with
  // success.
  if (event != Dhcp4RcvdOffer && event != Dhcp4SelectOffer) return EFI_SUCCESS;
  auto options = OptionsOf(dhcp, packet);
  if (!options) return EFI_NOT_READY;
  for (EFI_DHCP4_PACKET_OPTION* option : *options) {
    if (option->OpCode != kRootPath) continue;
    auto& attempt = *static_cast<IscsiAttemptRecord*>(context);
    // The first root path option decides for the whole offer, and its target is written into the
    // copy that DhcpV4Acquire passed as context.
    return StatusOf(
        ApplyRootPath(ByteView(option->Data, option->Length), RootPathSource::kDhcp4, attempt));
  }
  return EFI_NOT_READY;
}

void Say(EFI_SYSTEM_TABLE* system, const char16_t* text) {
  if (system->ConOut != nullptr) {
    system->ConOut->OutputString(system->ConOut,
                                 const_cast<CHAR16*>(reinterpret_cast<const CHAR16*>(text)));
  }
}

// The IPv4 stack runs no DHCP of its own on the adapter while this one does.
Result<> StopStackDhcp(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller) {
  EFI_GUID config_guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  void* found = nullptr;
  if (EFI_ERROR(boot->HandleProtocol(controller, &config_guid, &found))) return {};
  auto* config = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(found);
  EFI_IP4_CONFIG2_POLICY policy = Ip4Config2PolicyStatic;
  UINTN size = sizeof(policy);
  TRY_STATUS(config->GetData(config, Ip4Config2DataTypePolicy, &size, &policy));
  if (policy != Ip4Config2PolicyDhcp) return {};
  policy = Ip4Config2PolicyStatic;
  return FromStatus(config->SetData(config, Ip4Config2DataTypePolicy, sizeof(policy), &policy));
}

// The link, for up to 20 seconds; the console says so when it never comes.
Result<> WaitForLink(EFI_SYSTEM_TABLE* system, EFI_HANDLE controller) {
  if (WaitForMedia(system->BootServices, controller, kMediaWait)) return {};
  Say(system, u"\n  Error: Could not detect network connection.\n");
  return Failure(EFI_NO_MEDIA);
}

}  // namespace

Result<> DhcpV4Acquire(EFI_SYSTEM_TABLE* system, EFI_HANDLE image, EFI_HANDLE controller,
                       IscsiAttemptRecord& attempt) {
  EFI_BOOT_SERVICES* boot = system->BootServices;
  TRY(WaitForLink(system, controller));
  TRY(StopStackDhcp(boot, controller));
  EFI_GUID binding_guid = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
  void* found = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &binding_guid, &found, image, controller,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
  EFI_HANDLE child = nullptr;
  TRY_STATUS(binding->CreateChild(binding, &child));
  EFI_GUID dhcp_guid = EFI_DHCP4_PROTOCOL_GUID;
  EFI_DHCP4_PROTOCOL* dhcp = nullptr;
  IscsiAttemptRecord changed = attempt;
  const bool wants_target = attempt.TargetInfoFromDhcp != 0;
  // Each step that can fail once the child exists sits in this lambda: TRY leaves the lambda
  // alone, so the clean-up below still runs.
  auto acquired = [&]() -> Result<> {
    TRY_STATUS(boot->OpenProtocol(child, &dhcp_guid, &found, image, controller,
                                  EFI_OPEN_PROTOCOL_BY_DRIVER));
    dhcp = static_cast<EFI_DHCP4_PROTOCOL*>(found);
    // The option is laid out by hand: code, length, then the codes asked for. The length of 3
    // covers mask, router and DNS servers; raised to 4 it takes in the root path code that already
    // stands in the last byte.
    alignas(EFI_DHCP4_PACKET_OPTION) UINT8 request[2 + 4] = {
        kParameterRequestList, 3, kSubnetMask, kRouter, kDnsServers, kRootPath};
    if (wants_target) request[1] = 4;
    auto* option = reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(request);
    EFI_DHCP4_CONFIG_DATA config{};
    config.OptionCount = 1;
    config.OptionList = &option;
    if (wants_target) {
      config.Dhcp4Callback = OfferCallback;
      config.CallbackContext = &changed;
    }
    TRY_STATUS(dhcp->Configure(dhcp, &config));
    // Without a completion event Start blocks until the exchange has ended, so OfferCallback runs
    // within this call and the mode data can be read straight after it.
    TRY_STATUS(dhcp->Start(dhcp, nullptr));
    EFI_DHCP4_MODE_DATA mode{};
    TRY_STATUS(dhcp->GetModeData(dhcp, &mode));
    if (mode.State != Dhcp4Bound) return Failure(EFI_NO_MAPPING);
    // These fields have room for an IPv6 address. An IPv4 address takes the first 4 bytes, so the
    // rest is cleared of what an earlier use left.
    std::memset(changed.LocalAddress, 0, sizeof(changed.LocalAddress));
    std::memset(changed.Gateway, 0, sizeof(changed.Gateway));
    std::memcpy(changed.LocalAddress, mode.ClientAddress.Addr, 4);
    std::memcpy(changed.SubnetMask, mode.SubnetMask.Addr, 4);
    std::memcpy(changed.Gateway, mode.RouterAddress.Addr, 4);
    if (mode.ReplyPacket == nullptr) return Failure(EFI_DEVICE_ERROR);
    const Vector<EFI_DHCP4_PACKET_OPTION*> options = TRY(OptionsOf(dhcp, mode.ReplyPacket));
    if (options.empty()) return Failure(EFI_DEVICE_ERROR);
    Vector<Dhcp4Option> listed;
    for (const EFI_DHCP4_PACKET_OPTION* reply_option : options) {
      TRY(listed.Append(
          Dhcp4Option{reply_option->OpCode, ByteView(reply_option->Data, reply_option->Length)}));
    }
    // The listed options are views into the reply packet, so the servers are applied here, before
    // the instance is stopped and reset.
    return ApplyDhcp4Servers(std::span<const Dhcp4Option>(listed.data(), listed.size()), changed);
  }();
  // The pointer is set once the protocol is open, so a failed open skips straight to destroying
  // the child. Otherwise the steps are undone in reverse: stop, reset by a null configuration,
  // close, destroy.
  if (dhcp != nullptr) {
    dhcp->Stop(dhcp);
    dhcp->Configure(dhcp, nullptr);
    boot->CloseProtocol(child, &dhcp_guid, image, controller);
  }
  binding->DestroyChild(binding, child);
  if (acquired) attempt = changed;
  return acquired;
}

namespace {

constexpr UINT16 kOptionRequestOption = 6;
constexpr UINT16 kDnsServersOption = 23, kBootFileUrlOption = 59, kBootFileParametersOption = 60;
constexpr UINT64 kNoAddressWait = 10ull * 10'000'000;  // 10 s

struct ReplyContext {
  IscsiAttemptRecord* attempt;
  EFI_STATUS status;
};

EFI_STATUS EFIAPI ReplyCallback(EFI_DHCP6_PROTOCOL*, void* context, EFI_DHCP6_PACKET* packet) {
  auto& reply = *static_cast<ReplyContext*>(context);
  // The lower bound keeps the subtraction below from wrapping: with the 4-byte header a length of
  // 24 leaves 20 bytes of options, and a length of 4 leaves none. The upper bound refuses a length
  // beyond the packet's own buffer.
  if (packet == nullptr || packet->Length < sizeof(EFI_DHCP6_HEADER) ||
      packet->Length > packet->Size) {
    return reply.status = EFI_NOT_READY;
  }
  const ByteView options(packet->Dhcp6.Option, packet->Length - sizeof(EFI_DHCP6_HEADER));
  return reply.status = StatusOf(ApplyDhcp6Reply(options, *reply.attempt));
}

}  // namespace

Result<> DhcpV6Acquire(EFI_SYSTEM_TABLE* system, EFI_HANDLE image, EFI_HANDLE controller,
                       IscsiAttemptRecord& attempt) {
  EFI_BOOT_SERVICES* boot = system->BootServices;
  TRY(WaitForLink(system, controller));
  if (attempt.TargetInfoFromDhcp == 0) return {};
  EFI_GUID binding_guid = EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID;
  void* found = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &binding_guid, &found, image, controller,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
  EFI_HANDLE child = nullptr;
  TRY_STATUS(binding->CreateChild(binding, &child));
  EFI_GUID dhcp_guid = EFI_DHCP6_PROTOCOL_GUID;
  bool opened = false;
  IscsiAttemptRecord changed = attempt;
  auto acquired = [&]() -> Result<> {
    TRY_STATUS(boot->OpenProtocol(child, &dhcp_guid, &found, image, controller,
                                  EFI_OPEN_PROTOCOL_BY_DRIVER));
    opened = true;
    auto* dhcp = static_cast<EFI_DHCP6_PROTOCOL*>(found);
    // The option request option: the codes asked for, each 16 bits in network order.
    alignas(EFI_DHCP6_PACKET_OPTION) UINT8 request[4 + 6] = {
        0, kOptionRequestOption,     0, 6, 0, kDnsServersOption, 0, kBootFileUrlOption,
        0, kBootFileParametersOption};
    EFI_DHCP6_RETRANSMISSION retransmission{4, 1, 10, 30};
    // The status starts as not ready, so a request that succeeds without the callback having run
    // still counts as a failure.
    ReplyContext reply{&changed, EFI_NOT_READY};
    auto ask = [&] {
      return dhcp->InfoRequest(dhcp, TRUE, reinterpret_cast<EFI_DHCP6_PACKET_OPTION*>(request), 0,
                               nullptr, &retransmission, nullptr, ReplyCallback, &reply);
    };
    EFI_STATUS status = ask();
    if (status == EFI_NO_MAPPING) {
      // No IPv6 address yet: the stack gets time to find one.
      EFI_EVENT timer = nullptr;
      TRY_STATUS(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer));
      boot->SetTimer(timer, TimerRelative, kNoAddressWait);
      // CheckEvent reports success once the timer has fired, so this loop holds the caller for the
      // full 10 seconds. If the second request finds no address either, its status ends the
      // exchange.
      while (boot->CheckEvent(timer) != EFI_SUCCESS) {
      }
      boot->CloseEvent(timer);
      status = ask();
    }
    TRY_STATUS(status);
    // The reply the callback took decides.
    return FromStatus(reply.status);
  }();
  if (opened) boot->CloseProtocol(child, &dhcp_guid, image, controller);
  binding->DestroyChild(binding, child);
  if (acquired) attempt = changed;
  return acquired;
}

}  // namespace iscsi
