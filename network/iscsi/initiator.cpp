// The initiator driver, its channels and the initiator name.
#include "network/iscsi/initiator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/allocator.h"
#include "base/hardware.h"
#include "base/net/address.h"
#include "base/net/media.h"
#include "base/pool.h"
#include "base/print/format.h"
#include "base/services.h"
#include "network/dns/resolver.h"
#include "network/iscsi/dhcp.h"
#include "network/iscsi/dns6_lookup.h"
#include "network/iscsi/lib/ibft.h"
#include "uefi/acpi.h"
#include "uefi/adapter_information.h"
#include "uefi/device_path.h"
#include "uefi/dhcp4.h"
#include "uefi/dhcp6.h"
#include "uefi/dns6.h"
#include "uefi/event_groups.h"
#include "uefi/ip4.h"
#include "uefi/ip4_config2.h"
#include "uefi/ip6_config.h"
#include "uefi/network_interface_identifier.h"
#include "uefi/pci_io.h"
#include "uefi/rng.h"
#include "uefi/simple_network.h"

namespace iscsi {

namespace {

// Logs an adapter's configured attempts in to their iSCSI targets and offers a reached disk as a
// SCSI pass-thru on a child handle. StartFor checks the adapter and takes its TCP service binding;
// StartSessions then loads the attempts from variables, prepares them through DHCP, logs each in
// through a Channel and keeps at most one channel for the adapter. The adapters share the record
// of the selected boot path, which decides in multipath operation whether an earlier path or the
// new one stays. Starts and stops that change this state rebuild the iBFT from the loaded
// attempts.
constexpr UINT32 kVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT16 kLoginOptionNoAuthentication = 0x0800;
constexpr UINT16 kLoginOptionOneWayChap = 0x1000;
constexpr UINT16 kLoginOptionMutualChap = 0x0000;
constexpr UINT8 kVlanSubType = 20;
constexpr size_t kIpv4NodeSize = sizeof(IPv4_DEVICE_PATH);
// The IPv4 node before the gateway and mask were added to it.
constexpr size_t kIpv4ShortNodeSize = offsetof(IPv4_DEVICE_PATH, GatewayIpAddress);
// The short form is header 4, two addresses 8, two ports 4, protocol 2 and static flag 1, which
// makes 19; gateway and mask add 8 for 27. Offer copies nodes by these sizes, so a struct with
// padding would corrupt the path.
static_assert(kIpv4ShortNodeSize == 19 && kIpv4NodeSize == 27);
// The IPv6 node before the origin, prefix and gateway were added to it.
constexpr size_t kIpv6ShortNodeSize = 43;
constexpr UINT8 kIpv6PrefixLength = 64;
constexpr UINT64 kNotReadyWait = 3ull * 10'000'000;  // 3 s
constexpr UINT64 kMediaWait = 20ull * 10'000'000;    // 20 s

EFI_GUID g_tcp4_binding_guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID g_tcp6_binding_guid = EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID g_tcp4_marker_guid = kTcp4StartedGuid;
EFI_GUID g_tcp6_marker_guid = kTcp6StartedGuid;

EFI_GUID* TcpBindingGuid(UINT8 ip_version) {
  return ip_version == 6 ? &g_tcp6_binding_guid : &g_tcp4_binding_guid;
}

// The marker on a controller says that the binding of this IP version serves it: StartSessions
// installs it, SupportedFor tests for it and StopFor removes it. A version other than 6 is taken
// as IPv4.
EFI_GUID* MarkerGuid(UINT8 ip_version) {
  return ip_version == 6 ? &g_tcp6_marker_guid : &g_tcp4_marker_guid;
}
EFI_GUID g_pass_thru_guid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
EFI_GUID g_path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID g_snp_guid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;

// The splitmix64 step: an addition, then shifts folded in by XOR and odd multipliers. Each part
// can be inverted, so different inputs give different outputs.
UINT64 Mix(UINT64 value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

EFI_IPv4_ADDRESS FirstFour(const uint8_t (&field)[16]) {
  return {{field[0], field[1], field[2], field[3]}};
}

// A dotted IPv4 literal; nothing for any other text.
std::optional<EFI_IPv4_ADDRESS> ParseIpv4(std::string_view text) {
  EFI_IPv4_ADDRESS address{};
  size_t part = 0;
  UINT32 value = 0;
  size_t digits = 0;
  // The loop runs one step past the text so that its end closes the last number just as a dot
  // does.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // The test on the part count comes before the store, so a fifth number in "1.2.3.4.5" is
      // refused and not written past the address. The test on digits refuses "1..2" and a trailing
      // dot, which would otherwise read as 0.
      if (digits == 0 || value > 255 || part > 3) return std::nullopt;
      address.Addr[part++] = static_cast<UINT8>(value);
      value = 0;
      digits = 0;
      continue;
    }
    // Three digits at most keep the value at 999 or less, so it cannot overflow before the range
    // check sees it.
    if (text[i] < '0' || text[i] > '9' || ++digits > 3) return std::nullopt;
    value = value * 10 + static_cast<UINT32>(text[i] - '0');
  }
  if (part != 4) return std::nullopt;
  return address;
}

UINT16 VlanIdOf(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller) {
  void* found = nullptr;
  if (EFI_ERROR(boot->HandleProtocol(controller, &g_path_guid, &found))) return 0;
  auto path = ViewOfDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(found));
  if (!path) return 0;
  for (DevicePathNode node : path->Nodes()) {
    // The VLAN id follows the 4-byte node header in little-endian order: bytes 0x64 0x00 give 100.
    // The size check keeps the two reads inside the node. The first such node counts, and 0 stands
    // for no VLAN as well as for a path that cannot be read.
    if (node.Is(MESSAGING_DEVICE_PATH, kVlanSubType) && node.Bytes().size() >= 6) {
      return static_cast<UINT16>(node.Bytes()[4] | node.Bytes()[5] << 8);
    }
  }
  return 0;
}

}  // namespace

// This text is the key by which AttemptsFor compares an adapter with its stored attempts, so the
// letter case and layout must stay as they are: upper case for the address, a backslash and four
// lower-case digits for a VLAN. The bytes 02 AB with VLAN 100 give "02:AB\0064".
Result<Vector<char>> MacText(const EFI_SIMPLE_NETWORK_MODE& mode, UINT16 vlan_id) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr char kLowerDigits[] = "0123456789abcdef";
  Vector<char> text;
  // The size comes from the network driver, so it is held to the array it describes.
  const UINT32 size = std::min<UINT32>(mode.HwAddressSize, sizeof(mode.CurrentAddress.Addr));
  for (UINT32 i = 0; i < size; ++i) {
    if (i != 0) TRY(text.Append(':'));
    TRY(text.Append(kDigits[mode.CurrentAddress.Addr[i] >> 4]));
    TRY(text.Append(kDigits[mode.CurrentAddress.Addr[i] & 0xF]));
  }
  if (vlan_id != 0) {
    TRY(text.Append('\\'));
    for (int shift = 12; shift >= 0; shift -= 4)
      TRY(text.Append(kLowerDigits[(vlan_id >> shift) & 0xF]));
  }
  return text;
}

// --- the connection and the random source ----------------------------------------------------

namespace {

// The body is shared by the IPv4 and IPv6 transports. A timeout, in 100-ns units, becomes a timer
// event that is handed to the transport; zero hands it a null event. The stream returned is the
// connector's own transport, so the caller does not free it.
template <class Transport, class Endpoints>
Result<Stream*> ConnectOver(EFI_BOOT_SERVICES* boot, Transport& transport, UINT8 ip_version,
                            const Endpoints& endpoints, UINT64 timeout) {
  // A socket that cannot be set up is no time-out of the target's: the login ends there.
  if (!transport.Create(ip_version, endpoints)) return Failure(EFI_OUT_OF_RESOURCES);
  EFI_EVENT timer = nullptr;
  if (timeout != 0) {
    TRY_STATUS(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer));
    boot->SetTimer(timer, TimerRelative, timeout);
  }
  auto connected = transport.Connect(timer);
  if (timer != nullptr) boot->CloseEvent(timer);
  // The transport is taken down after a failed connection, so that the next attempt can create it
  // anew.
  if (!connected) {
    transport.Destroy();
    return Failure(connected.error());
  }
  return static_cast<Stream*>(&transport);
}

// The DNS servers the adapter's IPv4 or IPv6 settings hold, appended to `servers`; an adapter
// without those settings, or with none, adds nothing.
template <typename Config, typename Address, typename DataType>
Result<> AppendConfiguredServers(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller, EFI_GUID guid,
                                 DataType type, Vector<Address>* servers) {
  constexpr size_t kMostServers = 8;
  void* found = nullptr;
  if (controller == nullptr || EFI_ERROR(boot->HandleProtocol(controller, &guid, &found))) {
    return {};
  }
  auto* config = static_cast<Config*>(found);
  Address configured[kMostServers] = {};
  UINTN size = sizeof(configured);
  if (EFI_ERROR(config->GetData(config, type, &size, configured))) return {};
  // GetData leaves the number of bytes it wrote in the size: 8 bytes of IPv4 addresses are two
  // servers. The division drops an incomplete entry at the end.
  for (size_t i = 0; i < std::min(size / sizeof(Address), kMostServers); ++i) {
    TRY(servers->Append(configured[i]));
  }
  return {};
}

}  // namespace

// The version and endpoints are read at each call, so what LogIn or a redirection last wrote into
// them decides where the next connection goes.
Result<Stream*> TcpConnector::Connect(UINT64 timeout) {
  if (ip_version == 6) return ConnectOver(boot_, transport6_, 6, endpoints6, timeout);
  return ConnectOver(boot_, transport_, 4, endpoints, timeout);
}

Result<EFI_IPv4_ADDRESS> TcpConnector::Resolve(std::string_view host,
                                               std::span<const EFI_IPv4_ADDRESS> servers) {
  dns::Resolver resolver(boot_, image_, controller_);
  dns::LookupOptions options;
  // The resolver works from the attempt's own address and mask, so the endpoints have to be filled
  // in before a name is looked up.
  options.station = endpoints.local;
  options.subnet_mask = endpoints.subnet_mask;
  const Vector<UINT32> addresses = TRY(resolver.Lookup(host, servers, options));
  if (addresses.empty()) return Failure(EFI_NOT_FOUND);
  // The resolver's addresses are numbers with the first octet on top: 0x0A000005 becomes 10.0.0.5.
  // Further addresses of the host are not used.
  const UINT32 first = addresses[0];
  return EFI_IPv4_ADDRESS{{static_cast<UINT8>(first >> 24), static_cast<UINT8>(first >> 16),
                           static_cast<UINT8>(first >> 8), static_cast<UINT8>(first)}};
}

namespace {

// Whether the first `prefix_length` bits of the two addresses agree.
bool SamePrefix(const EFI_IPv6_ADDRESS& one, const EFI_IPv6_ADDRESS& other, UINT8 prefix_length) {
  // A prefix of 60 bits compares 7 whole bytes and then, under the mask 0xF0, the upper half of
  // the eighth.
  const UINT32 bits = std::min<UINT32>(prefix_length, 128);
  const UINT32 bytes = bits / 8;
  if (std::memcmp(one.Addr, other.Addr, bytes) != 0) return false;
  // Whole-byte prefixes end here; with 128 bits the read below would touch a seventeenth byte.
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<UINT8>(0xFF << (8 - bits % 8));
  return ((one.Addr[bytes] ^ other.Addr[bytes]) & mask) == 0;
}

// The pool lists that GetModeData hands over.
struct Ip6ModeLists {
  explicit Ip6ModeLists(EFI_BOOT_SERVICES* boot) : boot(boot) {}
  // The mode data starts zeroed, so a list that GetModeData did not hand over is null and is
  // skipped, also after a failed call.
  ~Ip6ModeLists() {
    for (void* list :
         {static_cast<void*>(mode.AddressList), static_cast<void*>(mode.GroupTable),
          static_cast<void*>(mode.RouteTable), static_cast<void*>(mode.NeighborCache),
          static_cast<void*>(mode.PrefixTable), static_cast<void*>(mode.IcmpTypeList)}) {
      if (list != nullptr) boot->FreePool(list);
    }
  }
  Ip6ModeLists(const Ip6ModeLists&) = delete;
  Ip6ModeLists& operator=(const Ip6ModeLists&) = delete;
  EFI_BOOT_SERVICES* boot;
  EFI_IP6_MODE_DATA mode{};
};

}  // namespace

Result<EFI_IPv6_ADDRESS> TcpConnector::Resolve6(std::string_view host,
                                                std::span<const EFI_IPv6_ADDRESS> servers) {
  return LookUpIpv6(boot_, image_, controller_, host, servers);
}

// Asks the live TCP instance which address the stack chose, so it has to follow a connection. It
// fills in the local address, its prefix length and the gateway of the attempt, which the iBFT
// later takes from there.
Result<> TcpConnector::LearnIpv6Addresses(IscsiAttemptRecord& attempt) {
  EFI_TCP6_PROTOCOL* tcp = transport6_.Protocol();
  if (tcp == nullptr) return Failure(EFI_NOT_STARTED);
  Ip6ModeLists ip(boot_);
  TRY_STATUS(tcp->GetModeData(tcp, nullptr, nullptr, &ip.mode, nullptr, nullptr));
  if (!ip.mode.IsConfigured) return Failure(EFI_ABORTED);
  const EFI_IPv6_ADDRESS& station = ip.mode.ConfigData.StationAddress;
  std::memcpy(attempt.LocalAddress, station.Addr, sizeof(attempt.LocalAddress));
  // The prefix length is reset first, so it stays 0 when the station address is not in the stack's
  // list. The gateway has no such reset: without a matching route the attempt keeps the one it
  // had.
  attempt.PrefixLength = 0;
  for (UINT32 i = 0; ip.mode.AddressList != nullptr && i < ip.mode.AddressCount; ++i) {
    if (ip.mode.AddressList[i].Address == station) {
      attempt.PrefixLength = ip.mode.AddressList[i].PrefixLength;
      break;
    }
  }
  // The most specific route towards the target names the gateway; a default route does not.
  const EFI_IP6_ROUTE_TABLE* best = nullptr;
  for (UINT32 i = 0; ip.mode.RouteTable != nullptr && i < ip.mode.RouteCount; ++i) {
    const EFI_IP6_ROUTE_TABLE& route = ip.mode.RouteTable[i];
    // With matching routes of 0, 48 and 64 bits, the 0 is skipped and the 64 replaces the 48. Of
    // two equally long ones the first stays.
    if (route.PrefixLength == 0 || (best != nullptr && route.PrefixLength <= best->PrefixLength) ||
        !SamePrefix(route.Destination, endpoints6.remote, route.PrefixLength)) {
      continue;
    }
    best = &route;
  }
  if (best != nullptr) std::memcpy(attempt.Gateway, best->Gateway.Addr, sizeof(attempt.Gateway));
  return {};
}

// Both transports are let go without asking for the current version, since the next login may set
// another.
void TcpConnector::Disconnect() {
  transport_.Reset();
  transport_.Destroy();
  transport6_.Reset();
  transport6_.Destroy();
}

Result<> MixedRandom::Fill(MutableByteView bytes) {
  // The platform's own source first.
  EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;
  void* found = nullptr;
  if (!EFI_ERROR(boot_->LocateProtocol(&rng_guid, nullptr, &found))) {
    auto* rng = static_cast<EFI_RNG_PROTOCOL*>(found);
    if (!EFI_ERROR(rng->GetRNG(rng, nullptr, bytes.size(), bytes.data()))) return {};
  }
  // Without one: a hash of the time-stamp counter, the clock and the monotonic count, with all
  // that came before.
  UINT64 count = 0;
  boot_->GetNextMonotonicCount(&count);
  EFI_TIME time{};
  if (runtime_ != nullptr) runtime_->GetTime(&time, nullptr);
  // The shifts bind tighter than the XOR, so each clock field is moved to its place first:
  // nanoseconds in the low 32 bits, then seconds from bit 32, minutes from 40, hours from 48 and
  // the day from 56.
  const UINT64 clock = UINT64{time.Nanosecond} ^ UINT64 { time.Second } << 32 ^
                       UINT64 { time.Minute } << 40 ^ UINT64 { time.Hour } << 48 ^
                       UINT64 { time.Day } << 56;
  for (size_t at = 0; at < bytes.size(); at += 8) {
    // The state feeds into its own successor, so each word depends on the words before it,
    // including those of earlier calls.
    state_ = Mix(state_ ^ hw::ReadTsc() ^ (count << 17) ^ Mix(clock));
    const UINT64 word = state_;
    // The last round copies what is left: a request of 13 bytes takes 8 and then 5.
    std::memcpy(bytes.data() + at, &word, std::min<size_t>(8, bytes.size() - at));
  }
  return {};
}

// --- the channel -------------------------------------------------------------------------------

Channel::Channel(EFI_BOOT_SERVICES* boot, EFI_HANDLE image, EFI_HANDLE controller,
                 PortalConnector& connector)
    : boot_(boot),
      image_(image),
      controller_(controller),
      connector_(connector),
      random_(boot, TheRuntimeServices()),
      session_(boot, connector_, random_) {}

// The disk leaves the handle database before its session ends, so no command can arrive for a
// session that is gone.
Channel::~Channel() {
  Withdraw();
  session_.Abort();
}

// Turns a stored attempt into session settings and endpoints, looks the target up when it is given
// by name, and logs in. The settings hold views into attempt_ and initiator_name_, which is why
// both are copied into the channel first. They must keep their place while the channel lives,
// since Relogin uses the same settings again after a lost session.
Result<> Channel::LogIn(const IscsiAttemptRecord& attempt, std::string_view initiator_name) {
  // An autoconfigured attempt carries no fixed version; PrepareAttempt left 4 in its resolution
  // for IPv6 and 3 for IPv4.
  const bool ipv6 = attempt.IpMode == IpMode::kIpv6 || (attempt.IpMode == IpMode::kAutoconfigure &&
                                                        attempt.AutoConfigureResolution == 4);
  attempt_ = attempt;
  // A name as long as the buffer is refused, not cut. It is copied without a terminator, and the
  // view below carries its length.
  if (initiator_name.size() >= sizeof(initiator_name_)) return Failure(EFI_INVALID_PARAMETER);
  std::memcpy(initiator_name_, initiator_name.data(), initiator_name.size());
  settings_ = {};
  settings_.login.initiator_name = std::string_view(initiator_name_, initiator_name.size());
  settings_.login.target_name = FieldText(attempt_.TargetName);
  if (attempt_.AuthenticationType == AuthenticationType::kChap) {
    chap_ = {attempt_.ChapType == ChapType::kMutual, FieldText(attempt_.ChapName),
             FieldText(attempt_.ChapSecret), FieldText(attempt_.ReverseChapSecret)};
    settings_.login.chap = &chap_;
  }
  std::copy(std::begin(attempt_.Isid), std::end(attempt_.Isid), settings_.isid.begin());
  settings_.connection_timeout_ms = attempt_.ConnectionTimeout;
  settings_.connection_retries = attempt_.ConnectionRetryCount;
  // The endpoints of both versions are filled in from the same 16-byte fields, of which IPv4 uses
  // the first four bytes; ip_version then picks the set that counts.
  connector_.endpoints = {FirstFour(attempt_.LocalAddress),
                          {{attempt_.SubnetMask[0], attempt_.SubnetMask[1], attempt_.SubnetMask[2],
                            attempt_.SubnetMask[3]}},
                          FirstFour(attempt_.Gateway),
                          FirstFour(attempt_.TargetAddress),
                          attempt_.TargetPort};
  connector_.ip_version = ipv6 ? 6 : 4;
  std::memcpy(connector_.endpoints6.remote.Addr, attempt_.TargetAddress, 16);
  connector_.endpoints6.remote_port = attempt_.TargetPort;
  // The looked-up address replaces the one stored in the record. The lookup comes after the
  // endpoints are set, because the IPv4 resolver reads the local address and mask from them.
  if (attempt_.NameLookup) {
    // A name that cannot be looked up ends the login, whatever the reason.
    const std::string_view url = FieldText(attempt_.TargetUrl);
    if (ipv6) {
      auto address = Lookup6(url);
      if (!address) return Failure(EFI_OUT_OF_RESOURCES);
      connector_.endpoints6.remote = *address;
    } else {
      auto address = Lookup(url);
      if (!address) return Failure(EFI_OUT_OF_RESOURCES);
      connector_.endpoints.remote = *address;
    }
  }
  TRY(Relogin());
  // The flags are set once the login has succeeded. StartSessions copies this record back into its
  // list, where the iBFT finds them.
  attempt_.ValidPath = 1;
  attempt_.ValidBootPath = 1;
  if (attempt_.IpMode == IpMode::kAutoconfigure) attempt_.AutoConfigureSuccess = 1;
  return {};
}

// Serves the first login as well as the recovery in PassThru, so each of them waits for the link
// and follows redirections in the same way.
Result<> Channel::Relogin() {
  if (!WaitForMedia(boot_, controller_, kMediaWait)) return Failure(EFI_NO_MEDIA);
  TRY(LoginFollowingTarget());
  if (connector_.ip_version == 6) {
    auto learnt = connector_.LearnIpv6Addresses(attempt_);
    // An IPv6 session whose own address cannot be learnt is ended again, so that failure here
    // leaves no open session.
    if (!learnt) session_.Abort();
    TRY(std::move(learnt));
  }
  return {};
}

// Tries a login, repeats it once when the target asks for time, and follows a redirection when the
// session reports EFI_MEDIA_CHANGED. The connector's remote endpoint is rewritten for the
// redirected login.
Result<> Channel::LoginFollowingTarget() {
  SessionNumbers& numbers = session_.Numbers();
  const SessionState state = numbers.state;
  numbers = {};
  // The numbers of the former session must not reach the new login; the state alone is carried
  // over the reset.
  numbers.state = state;
  auto logged_in = session_.Login(settings_);
  if (!logged_in && logged_in.error() == EFI_NOT_READY) {
    // The target asked for time: three seconds, then once more.
    EFI_EVENT timer = nullptr;
    TRY_STATUS(boot_->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer));
    boot_->SetTimer(timer, TimerRelative, kNotReadyWait);
    while (boot_->CheckEvent(timer) != EFI_SUCCESS) {
    }
    boot_->CloseEvent(timer);
    logged_in = session_.Login(settings_);
  }
  if (logged_in || logged_in.error() != EFI_MEDIA_CHANGED) return logged_in;
  // The target sent us elsewhere: the first portal of our IP version it named that we can
  // reach, for this login only.
  for (const RedirectionTarget& target : session_.Redirection()) {
    if (connector_.ip_version == 6) {
      std::optional<EFI_IPv6_ADDRESS> address;
      char text[64] = {};
      // The buffer is zeroed and the text must be shorter than it, so the copy stays terminated
      // for the parser.
      if (target.kind == RedirectionTarget::Kind::kIpv6 && target.address.size() < sizeof(text)) {
        std::memcpy(text, target.address.data(), target.address.size());
        if (auto literal = TextToIpv6(reinterpret_cast<const CHAR8*>(text))) address = *literal;
      }
      if (target.kind == RedirectionTarget::Kind::kHostName) {
        if (auto found = Lookup6(target.address)) address = *found;
      }
      if (!address) continue;
      connector_.endpoints6.remote = *address;
      connector_.endpoints6.remote_port = target.port;
      return session_.Login(settings_);
    }
    std::optional<EFI_IPv4_ADDRESS> address;
    if (target.kind == RedirectionTarget::Kind::kIpv4) address = ParseIpv4(target.address);
    if (target.kind == RedirectionTarget::Kind::kHostName) {
      if (auto found = Lookup(target.address)) address = *found;
    }
    if (!address) continue;
    connector_.endpoints.remote = *address;
    connector_.endpoints.remote_port = target.port;
    return session_.Login(settings_);
  }
  return Failure(EFI_NOT_FOUND);
}

Result<EFI_IPv4_ADDRESS> Channel::Lookup(std::string_view host) {
  // The servers of the adapter's IPv4 settings, then those DHCP gave the attempt.
  Vector<EFI_IPv4_ADDRESS> servers;
  // The adapter's own servers come first in the list, ahead of those in the attempt.
  TRY(AppendConfiguredServers<EFI_IP4_CONFIG2_PROTOCOL>(
      boot_, controller_, EFI_IP4_CONFIG2_PROTOCOL_GUID, Ip4Config2DataTypeDnsServer, &servers));
  for (const uint8_t(*server)[16] : {&attempt_.PrimaryDns, &attempt_.SecondaryDns}) {
    const EFI_IPv4_ADDRESS address = FirstFour(*server);
    // An all-zero field means that the attempt has no such server, so it is left out and not
    // asked.
    if (address != EFI_IPv4_ADDRESS{}) TRY(servers.Append(address));
  }
  if (servers.empty()) return Failure(EFI_NOT_FOUND);
  return connector_.Resolve(host,
                            std::span<const EFI_IPv4_ADDRESS>(servers.data(), servers.size()));
}

Result<EFI_IPv6_ADDRESS> Channel::Lookup6(std::string_view host) {
  Vector<EFI_IPv6_ADDRESS> servers;
  TRY(AppendConfiguredServers<EFI_IP6_CONFIG_PROTOCOL>(
      boot_, controller_, EFI_IP6_CONFIG_PROTOCOL_GUID, Ip6ConfigDataTypeDnsServer, &servers));
  for (const uint8_t(*server)[16] : {&attempt_.PrimaryDns, &attempt_.SecondaryDns}) {
    EFI_IPv6_ADDRESS address;
    std::memcpy(address.Addr, *server, sizeof(address.Addr));
    // The same test as for IPv4, here on the full 16 bytes of the field.
    if (address != EFI_IPv6_ADDRESS{}) TRY(servers.Append(address));
  }
  if (servers.empty()) return Failure(EFI_NOT_FOUND);
  return connector_.Resolve6(host,
                             std::span<const EFI_IPv6_ADDRESS>(servers.data(), servers.size()));
}

// Makes the logged-in session visible as a disk. It copies the device path of the TCP connection,
// evens out the parts that are particular to this connection, installs path and pass-thru on a new
// handle and ties that handle to the adapter. On failure the channel is left without a child, and
// the session stays as it is.
Result<> Channel::Offer() {
  void* found = nullptr;
  TRY_STATUS(boot_->HandleProtocol(connector_.PathHandle(), &g_path_guid, &found));
  const DevicePathView tcp_path =
      TRY(ViewOfDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(found)));
  path_ = TRY(OwnedDevicePath::CopyOf(tcp_path));
  // The connection's own port means nothing to whoever reads the path later.
  auto* bytes = const_cast<UINT8*>(path_.Bytes().data());
  size_t at = 0;
  for (DevicePathNode node : path_.View().Nodes()) {
    if (node.Is(MESSAGING_DEVICE_PATH, MSG_IPv6_DP) && node.Bytes().size() >= kIpv6ShortNodeSize) {
      IPv6_DEVICE_PATH ip{};
      std::memcpy(&ip, bytes + at, node.Bytes().size());
      ip.LocalPort = 0;
      // The full node gets a fixed origin, prefix and gateway. In the short one the byte at offset
      // 42 is its last and tells whether the address is static, so it follows where the
      // initiator's data came from.
      if (node.Bytes().size() == sizeof(IPv6_DEVICE_PATH)) {
        ip.IpAddressOrigin = 0;
        ip.PrefixLength = kIpv6PrefixLength;
        ip.GatewayIpAddress = {};
      } else {
        ip.IpAddressOrigin = !attempt_.InitiatorInfoFromDhcp;
      }
      std::memcpy(bytes + at, &ip, node.Bytes().size());
    }
    // The older form of the node ends before the gateway and the mask.
    if (node.Is(MESSAGING_DEVICE_PATH, MSG_IPv4_DP) && node.Bytes().size() >= kIpv4ShortNodeSize) {
      // The same number of bytes is read and written back. For a 19-byte node the gateway and mask
      // set below fall outside that range and are dropped; a node longer than 27 bytes keeps its
      // tail.
      const size_t size = std::min(node.Bytes().size(), kIpv4NodeSize);
      IPv4_DEVICE_PATH ip{};
      std::memcpy(&ip, bytes + at, size);
      ip.LocalPort = 0;
      ip.StaticIpAddress = !attempt_.InitiatorInfoFromDhcp;
      ip.GatewayIpAddress = FirstFour(attempt_.Gateway);
      std::memcpy(ip.SubnetMask.Addr, attempt_.SubnetMask, 4);
      std::memcpy(bytes + at, &ip, size);
    }
    at += node.Bytes().size();
  }
  // The child is null at this point, so the firmware creates a handle for the two interfaces. Both
  // pointers stay the channel's and must outlive the installation.
  const EFI_STATUS installed = boot_->InstallMultipleProtocolInterfaces(
      &child_, &g_pass_thru_guid, protocol_.get(), &g_path_guid, path_.get(), nullptr);
  if (EFI_ERROR(installed)) {
    child_ = nullptr;
    path_.Reset();
    return Failure(installed);
  }
  // Opened by the child, so that connecting the adapter reaches the disk behind it; a child the
  // adapter does not know of would outlive it, so without that there is no child.
  void* binding = nullptr;
  const EFI_STATUS opened =
      boot_->OpenProtocol(controller_, TcpBindingGuid(connector_.ip_version), &binding, image_,
                          child_, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(opened)) {
    // The handle exists already, so both interfaces are taken off it again before the path they
    // refer to is released.
    boot_->UninstallMultipleProtocolInterfaces(child_, &g_pass_thru_guid, protocol_.get(),
                                               &g_path_guid, path_.get(), nullptr);
    child_ = nullptr;
    path_.Reset();
    return Failure(opened);
  }
  // Tells Withdraw that there is an open on the TCP binding to close.
  tcp_opened_ = true;
  return {};
}

// Takes the pass-thru off the child but keeps the handle, its path and the session. StartSessions
// uses this to move an earlier path out of the way while another adapter tries, and can bring it
// back without a new login. If the firmware refuses the removal, the channel does not count as
// suspended.
Result<> Channel::Suspend() {
  if (child_ == nullptr || suspended_) return Failure(EFI_NOT_STARTED);
  TRY_STATUS(boot_->UninstallProtocolInterface(child_, &g_pass_thru_guid, protocol_.get()));
  suspended_ = true;
  return {};
}

Result<> Channel::Resume() {
  if (child_ == nullptr || !suspended_) return Failure(EFI_NOT_STARTED);
  // The pass-thru goes back on the same handle, so the child keeps its identity for those who hold
  // it.
  TRY_STATUS(boot_->InstallProtocolInterface(&child_, &g_pass_thru_guid, EFI_NATIVE_INTERFACE,
                                             protocol_.get()));
  suspended_ = false;
  // Whatever served the disk before is offered it again.
  boot_->ConnectController(child_, nullptr, nullptr, TRUE);
  return {};
}

// Takes the child down and leaves the session alone. It may be called again, since a channel
// without a child returns at once.
void Channel::Withdraw() {
  if (child_ == nullptr) return;
  if (tcp_opened_) {
    boot_->CloseProtocol(controller_, TcpBindingGuid(connector_.ip_version), image_, child_);
  }
  tcp_opened_ = false;
  // A suspended child has no pass-thru any more. Removing both interfaces in one call would fail
  // on the missing one and put the path back, so the path is removed alone.
  if (suspended_) {
    boot_->UninstallProtocolInterface(child_, &g_path_guid, path_.get());
  } else {
    boot_->UninstallMultipleProtocolInterfaces(child_, &g_pass_thru_guid, protocol_.get(),
                                               &g_path_guid, path_.get(), nullptr);
  }
  suspended_ = false;
  child_ = nullptr;
  path_.Reset();
}

// The eight bytes are copied without swapping them. LUN bytes 00 01 00 and so on become 0x0100 on
// a little-endian machine, and the copy in PassThru restores the same bytes for the session.
UINT64 Channel::BootLun() const {
  UINT64 lun = 0;
  std::memcpy(&lun, attempt_.BootLun, sizeof(lun));
  return lun;
}

// Carries one SCSI command and recovers once from a lost session: abort, log in again, repeat. The
// call blocks, and the event argument is not used. The only target id is one that starts with 0.
Result<> Channel::PassThru(UINT8* target, UINT64 lun,
                           EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* packet, EFI_EVENT) {
  if (target == nullptr || target[0] != 0 || packet == nullptr || packet->Cdb == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // A packet the session cannot carry is the caller's: the session stays as it is.
  TRY(Session::CheckPacket(*packet));
  std::array<uint8_t, 8> lun_bytes;
  std::memcpy(lun_bytes.data(), &lun, sizeof(lun));
  // A repeat starts from the caller's lengths, whatever the first try reported.
  const UINT32 in_length = packet->InTransferLength;
  const UINT32 out_length = packet->OutTransferLength;
  const UINT8 sense_length = packet->SenseDataLength;
  auto executed = session_.Execute(lun_bytes, *packet);
  // Not ready leaves the session standing, so it goes back to the caller without a new login.
  if (executed || executed.error() == EFI_NOT_READY) return executed;
  session_.Abort();
  if (!Relogin()) return Failure(EFI_DEVICE_ERROR);
  packet->InTransferLength = in_length;
  packet->OutTransferLength = out_length;
  packet->SenseDataLength = sense_length;
  // The outcome of the repeat stands, whatever it is; a second failure does not start another
  // recovery.
  return session_.Execute(lun_bytes, *packet);
}

// Walks a list of one entry. An id of all 0xFF starts it and yields target 0 with the boot LUN;
// handing these back ends it with not found. Other input is invalid.
Result<> Channel::GetNextTargetLun(UINT8** target, UINT64* lun) {
  if (target == nullptr || *target == nullptr || lun == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  UINT8* id = *target;
  if (id[0] == 0 && *lun == BootLun()) return Failure(EFI_NOT_FOUND);
  if (!std::all_of(id, id + TARGET_MAX_BYTES, [](UINT8 byte) { return byte == 0xFF; })) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  id[0] = 0;
  *lun = BootLun();
  return {};
}

Result<> Channel::GetNextTarget(UINT8** target) {
  if (target == nullptr || *target == nullptr) return Failure(EFI_INVALID_PARAMETER);
  UINT8* id = *target;
  if (std::all_of(id, id + TARGET_MAX_BYTES, [](UINT8 byte) { return byte == 0xFF; })) {
    // Only the first byte changes, so the id becomes 0 followed by 0xFF. The next call recognises
    // it by that first byte and reports the end.
    id[0] = 0;
    return {};
  }
  return Failure(id[0] == 0 ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER);
}

Result<> Channel::BuildDevicePath(UINT8* target, UINT64 lun, EFI_DEVICE_PATH_PROTOCOL** path) {
  if (path == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (target == nullptr || target[0] != 0 || lun != BootLun()) return Failure(EFI_NOT_FOUND);
  const std::string_view name = FieldText(attempt_.TargetName);
  // The fixed part is 18 bytes, so a name of 20 characters makes a node of 18 + 20 + 1 = 39. The 4
  // bytes of the end node are added to the allocation but not to the length in the header.
  const size_t size = sizeof(ISCSI_DEVICE_PATH) + name.size() + 1;
  void* memory = nullptr;
  if (EFI_ERROR(boot_->AllocatePool(EfiBootServicesData, size + 4, &memory))) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  ISCSI_DEVICE_PATH node{};
  node.Header = {MESSAGING_DEVICE_PATH,
                 MSG_ISCSI_DP,
                 {static_cast<UINT8>(size), static_cast<UINT8>(size >> 8)}};
  node.NetworkProtocol = 0;
  // An attempt without CHAP gets 0x0800, one-way CHAP 0x1000 and mutual CHAP 0x0000.
  node.LoginOption = attempt_.AuthenticationType != AuthenticationType::kChap
                         ? kLoginOptionNoAuthentication
                         : (attempt_.ChapType == ChapType::kMutual ? kLoginOptionMutualChap
                                                                   : kLoginOptionOneWayChap);
  node.Lun = BootLun();
  // The tag is the one the last login brought, so it is meaningful after a login and may change
  // with a new one.
  node.TargetPortalGroupTag = session_.Numbers().portal_group_tag;
  auto* bytes = static_cast<UINT8*>(memory);
  std::memcpy(bytes, &node, sizeof(node));
  std::memcpy(bytes + sizeof(node), name.data(), name.size());
  bytes[sizeof(node) + name.size()] = 0;
  const EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  std::memcpy(bytes + size, &end, sizeof(end));
  *path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(memory);
  return {};
}

Result<> Channel::GetTargetLun(EFI_DEVICE_PATH_PROTOCOL* path, UINT8** target, UINT64* lun) {
  if (path == nullptr || target == nullptr || *target == nullptr || lun == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  const size_t length = static_cast<size_t>(bytes[2] | bytes[3] << 8);
  // A node no longer than its fixed part has no name to compare.
  if (bytes[0] != MESSAGING_DEVICE_PATH || bytes[1] != MSG_ISCSI_DP ||
      length <= sizeof(ISCSI_DEVICE_PATH)) {
    return Failure(EFI_UNSUPPORTED);
  }
  const std::string_view name = FieldText(attempt_.TargetName);
  const size_t text = length - sizeof(ISCSI_DEVICE_PATH);
  const char* given = reinterpret_cast<const char*>(bytes + sizeof(ISCSI_DEVICE_PATH));
  // The name ends at its terminator or at the end of the node, whichever comes first, so a node
  // without a terminator is not read past its length.
  size_t given_length = 0;
  while (given_length < text && given[given_length] != '\0') ++given_length;
  if (std::string_view(given, given_length) != name) return Failure(EFI_UNSUPPORTED);
  // The id gets the form that GetNextTarget gives out: 0 and then 0xFF.
  std::memset(*target, 0xFF, TARGET_MAX_BYTES);
  (*target)[0] = 0;
  *lun = BootLun();
  return {};
}

// --- the driver --------------------------------------------------------------------------------

InitiatorDriver::~InitiatorDriver() {
  for (Started& started : started_) {
    if (started.exit_boot_services != nullptr)
      BootServices()->CloseEvent(started.exit_boot_services);
    if (started.channel == nullptr) continue;
    // The channel was built by placement new in allocator memory, so its destructor is called by
    // hand, which takes the disk away and ends the session, before the memory goes back.
    started.channel->~TcpChannel();
    CurrentAllocator().Release(started.channel);
  }
}

// Answers whether this binding can start on the controller, in an order StartFor relies on: the
// marker is tested first, so that an adapter already served gives EFI_ALREADY_STARTED and no other
// error. The opens merely test for a protocol and need no close.
Result<> InitiatorDriver::SupportedFor(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining,
                                       UINT8 ip_version) {
  EFI_BOOT_SERVICES* boot = BootServices();
  EFI_HANDLE agent = BindingHandle(ip_version);
  if (!EFI_ERROR(boot->OpenProtocol(controller, MarkerGuid(ip_version), nullptr, agent, controller,
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return Failure(EFI_ALREADY_STARTED);
  }
  TRY_STATUS(boot->OpenProtocol(controller, TcpBindingGuid(ip_version), nullptr, agent, controller,
                                EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
  if (remaining != nullptr) {
    const DevicePathView rest = TRY(ViewOfDevicePath(remaining));
    // An empty remaining path counts as a match; one with nodes must hold an iSCSI node among
    // them.
    bool has_iscsi = rest.Nodes().begin() == rest.Nodes().end();
    for (DevicePathNode node : rest.Nodes())
      has_iscsi |= node.Is(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP);
    if (!has_iscsi) return Failure(EFI_UNSUPPORTED);
  }
  // What this adapter's attempts take from the network must be there: DHCP for one that takes
  // its addresses or its target from it, and the service the name lookups run over for one that
  // names its target by host name or may be given one.
  void* found = nullptr;
  // Without a network interface, its mode or a readable list of attempts there is nothing to check
  // services for. The adapter counts as supported, and StartSessions decides on the rest.
  if (EFI_ERROR(boot->HandleProtocol(controller, &g_snp_guid, &found))) return {};
  auto* snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(found);
  if (snp->Mode == nullptr) return {};
  const Vector<char> mac = TRY(MacText(*snp->Mode, VlanIdOf(boot, controller)));
  auto attempts = AttemptsFor(std::string_view(mac.data(), mac.size()));
  if (!attempts) return {};
  EFI_GUID dhcp_guid = ip_version == 6 ? EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID
                                       : EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
  // IPv4 names are looked up over the adapter's IPv4 service, IPv6 ones through DNSv6.
  EFI_GUID lookup_guid = ip_version == 6 ? EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID
                                         : EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  for (const IscsiAttemptRecord& attempt : *attempts) {
    const bool fits = attempt.IpMode == IpMode::kAutoconfigure ||
                      attempt.IpMode == (ip_version == 6 ? IpMode::kIpv6 : IpMode::kIpv4);
    // Autoconfiguration needs DHCP whatever the record's two flags say, because PrepareAttempt
    // sets both of them later.
    const bool dhcp = attempt.IpMode == IpMode::kAutoconfigure ||
                      attempt.InitiatorInfoFromDhcp != 0 || attempt.TargetInfoFromDhcp != 0;
    if (fits && dhcp && EFI_ERROR(boot->HandleProtocol(controller, &dhcp_guid, &found))) {
      return Failure(EFI_UNSUPPORTED);
    }
    const bool named = attempt.NameLookup != 0 || attempt.TargetInfoFromDhcp != 0;
    if (named && EFI_ERROR(boot->HandleProtocol(controller, &lookup_guid, &found))) {
      return Failure(EFI_UNSUPPORTED);
    }
  }
  return {};
}

// Collects the attempts that belong to one adapter in the order of the stored list. Entries that
// are out of range, unreadable, unused, disabled or meant for another adapter are skipped and do
// not fail the call; a list that is missing or empty does. An empty result is therefore possible
// on success.
Result<Vector<IscsiAttemptRecord>> InitiatorDriver::AttemptsFor(std::string_view mac_text) {
  UINT8 order[kMaximumAttempts * 2] = {};
  UINTN size = sizeof(order);
  EFI_GUID order_guid = kAttemptOrderGuid;
  CHAR16 order_name[] = u"AttemptOrder";
  TRY_STATUS(runtime_->GetVariable(order_name, &order_guid, nullptr, &size, order));
  if (size == 0) return Failure(EFI_NOT_FOUND);
  Vector<IscsiAttemptRecord> attempts;
  for (UINTN i = 0; i < std::min<UINTN>(size, kMaximumAttempts); ++i) {
    const UINT8 index = order[i];
    // The range check also keeps the variable name to a single digit: index 3 reads "Attempt 3".
    if (index == 0 || index > kMaximumAttempts) continue;
    CHAR16 name[] = u"Attempt 0";
    name[8] = static_cast<CHAR16>(u'0' + index);
    // One spare byte lets a variable slightly longer than a record be read with its true size,
    // which ParseAttempt is given, instead of looking like a full one.
    UINT8 stored[sizeof(IscsiAttemptRecord) + 1];
    UINTN stored_size = sizeof(stored);
    EFI_GUID attempt_guid = kAttemptVariableGuid;
    if (EFI_ERROR(runtime_->GetVariable(name, &attempt_guid, nullptr, &stored_size, stored))) {
      continue;
    }
    auto attempt = ParseAttempt(ByteView(stored, stored_size));
    if (!attempt || !attempt->InUse || attempt->Mode == AttemptMode::kDisabled ||
        FieldText(attempt->MacText) != mac_text) {
      continue;
    }
    TRY(attempts.Append(*attempt));
  }
  return attempts;
}

namespace {

// An adapter with an iSCSI initiator of its own that offloads the protocol: this one stays out.
bool HardwareInitiatorPresent(EFI_BOOT_SERVICES* boot) {
  EFI_GUID information_guid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(
          boot->LocateHandleBuffer(ByProtocol, &information_guid, nullptr, &count, &handles))) {
    return false;
  }
  bool present = false;
  // The search covers the handles of the whole system, not just the controller being started, so
  // one offloading adapter makes StartFor end with EFI_ABORTED for the others as well.
  for (UINTN i = 0; i < count && !present; ++i) {
    void* found = nullptr;
    if (EFI_ERROR(boot->HandleProtocol(handles[i], &g_pass_thru_guid, &found)) ||
        EFI_ERROR(boot->HandleProtocol(handles[i], &information_guid, &found))) {
      continue;
    }
    auto* information = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL*>(found);
    EFI_GUID boot_guid = EFI_ADAPTER_INFO_NETWORK_BOOT_GUID;
    void* block = nullptr;
    UINTN size = 0;
    if (EFI_ERROR(information->GetInformation(information, &boot_guid, &block, &size))) continue;
    // The size is tested before the capability bits are read, and the block is freed in each round
    // whether or not it settled the question.
    present = block != nullptr && size >= 4 &&
              static_cast<const EFI_ADAPTER_INFO_NETWORK_BOOT*>(block)->OffloadCapability;
    if (block != nullptr) boot->FreePool(block);
  }
  boot->FreePool(handles);
  return present;
}

}  // namespace

// Splits the start in two so that the TCP binding has one place where it is given back: if
// StartSessions fails, for whatever reason, the open is closed here.
Result<> InitiatorDriver::StartFor(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining,
                                   UINT8 ip_version) {
  // A controller this binding already serves stays as it is.
  auto supported = SupportedFor(controller, remaining, ip_version);
  if (!supported && supported.error() == EFI_ALREADY_STARTED) return {};
  TRY(std::move(supported));
  EFI_BOOT_SERVICES* boot = BootServices();
  if (HardwareInitiatorPresent(boot)) return Failure(EFI_ABORTED);
  // The TCP service binding is held by driver, so that the TCP driver stops this adapter's disk
  // and session before its binding goes.
  EFI_HANDLE agent = BindingHandle(ip_version);
  void* binding = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, TcpBindingGuid(ip_version), &binding, agent, controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto started = StartSessions(controller, ip_version);
  if (!started) boot->CloseProtocol(controller, TcpBindingGuid(ip_version), agent, controller);
  return started;
}

// Registers the adapter, loads and counts its attempts, installs the marker and the exit event,
// and then tries the attempts in order. Up to the marker a plain return is enough; after it, a
// start that ends without an entry in started_ has to leave through give_up. An adapter may also
// end up recorded without a channel, so that the iBFT lists its attempts while another adapter
// holds the path.
Result<> InitiatorDriver::StartSessions(EFI_HANDLE controller, UINT8 ip_version) {
  EFI_HANDLE agent = BindingHandle(ip_version);
  EFI_BOOT_SERVICES* boot = BootServices();
  void* found = nullptr;
  TRY_STATUS(boot->HandleProtocol(controller, &g_snp_guid, &found));
  auto* snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(found);
  if (snp->Mode == nullptr) return Failure(EFI_DEVICE_ERROR);
  const Vector<char> mac = TRY(MacText(*snp->Mode, VlanIdOf(boot, controller)));
  const NicRecord* nic = RegisterNic(controller, *snp->Mode);
  if (nic == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  // The index is copied because the record lies in nics_, whose elements can move when StopFor
  // erases one further down.
  const UINT8 nic_index = nic->index;
  // Bus, device and function are packed as PCI does it: bus 2, device 3, function 1 give 0x0200 +
  // 0x18 + 1 = 0x0219.
  const auto pci_location =
      static_cast<UINT16>(nic->bus << 8 | (nic->device & 0x1F) << 3 | (nic->function & 0x7));
  auto loaded = AttemptsFor(std::string_view(mac.data(), mac.size()));
  // The form's list is refreshed before the result of the load is looked at, so that the form also
  // learns of an adapter without attempts.
  if (form_) (void)form_->RefreshAttemptList();
  Vector<IscsiAttemptRecord> attempts = TRY(std::move(loaded));
  // This adapter's attempts are counted afresh: what an earlier start of it counted goes.
  ForgetNic(nic_index);
  PathCounts counted;
  for (const IscsiAttemptRecord& attempt : attempts) {
    if (attempt.Mode == AttemptMode::kMultipath) ++counted.multipath;
    if (attempt.Mode == AttemptMode::kEnabled) ++counted.single_path;
  }
  // Each single-path attempt counts as able to serve at first; lost_path takes off those that fail
  // below.
  counted.valid_single_path = counted.single_path;
  TRY(counts_.Append(NicCounts{nic_index, counted}));
  char initiator_name[kInitiatorNameCapacity] = {};
  UINTN name_size = sizeof(initiator_name);
  TRY(GetName(&name_size, initiator_name));
  const std::string_view name = FieldText(initiator_name);
  // Room for this adapter's entry, so that adding it below cannot fail.
  TRY(started_.Reserve(started_.size() + 1));
  EFI_HANDLE handle = controller;
  TRY_STATUS(boot->InstallProtocolInterface(&handle, MarkerGuid(ip_version), EFI_NATIVE_INTERFACE,
                                            &marker_));
  // Whatever this adapter comes to hold is let go when the operating system takes over.
  EFI_EVENT exit_boot_services = nullptr;
  const EFI_STATUS created =
      boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ExitingBootServices, this,
                          &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &exit_boot_services);
  // A start that keeps nothing leaves the adapter as it found it.
  auto give_up = [&](EFI_STATUS status) -> Result<> {
    if (exit_boot_services != nullptr) boot->CloseEvent(exit_boot_services);
    boot->UninstallProtocolInterface(controller, MarkerGuid(ip_version), &marker_);
    return Failure(status);
  };
  if (EFI_ERROR(created)) return give_up(created);
  const bool multipath = Multipath();
  const AttemptMode wanted = multipath ? AttemptMode::kMultipath : AttemptMode::kEnabled;
  // A single-path attempt that cannot serve leaves one fewer to list.
  auto lost_path = [&] {
    UINT8& valid = CountsOf(nic_index)->counts.valid_single_path;
    // The test for zero keeps the unsigned count from wrapping round to 255.
    if (!multipath && valid != 0) --valid;
  };
  // Loaded for this start: no path yet; in multipath operation each is one the operating system
  // may try, whether or not it logs in here.
  for (IscsiAttemptRecord& attempt : attempts) {
    attempt.ValidPath = 0;
    attempt.ValidBootPath = multipath ? 1 : 0;
  }
  Started started{controller,         ip_version,   nullptr,
                  exit_boot_services, {},           VlanIdOf(boot, controller),
                  nic_index,          pci_location, std::move(attempts)};
  std::copy_n(snp->Mode->CurrentAddress.Addr, started.mac.size(), started.mac.begin());
  // Whoever else holds the boot path: the adapter whose pass-thru the earlier start left.
  Started* earlier = nullptr;
  bool suspended = false;
  if (multipath && session_established_) {
    // The path stays where it is unless the first multipath attempt now belongs elsewhere;
    // while this adapter tries, the earlier path is out of the way.
    const UINT8 first = FirstLoadedMultipath();
    if (first == 0) return give_up(EFI_NOT_FOUND);
    // The selected attempt still comes first, so no login is tried here. The adapter is recorded
    // for the table alone, and the earlier path is not disturbed.
    if (first == boot_selected_) {
      (void)started_.Append(std::move(started));
      PublishIbft();
      return {};
    }
    earlier = OwnerOfPassThru(FirstPassThruOnAdapter());
    // The flag holds only if the pass-thru really went, so the later calls to Resume are limited
    // to a path that was suspended here.
    suspended = earlier != nullptr && earlier->channel->channel.Suspend().has_value();
  }
  for (IscsiAttemptRecord& attempt : started.loaded) {
    // An attempt of the other IP version is for the other binding; an autoconfigured one that
    // logged in over IPv4 is not tried again over IPv6.
    if (attempt.Mode != wanted) continue;
    if (attempt.IpMode == (ip_version == 6 ? IpMode::kIpv4 : IpMode::kIpv6)) continue;
    if (ip_version == 6 && attempt.IpMode == IpMode::kAutoconfigure &&
        attempt.AutoConfigureSuccess != 0 && attempt.AutoConfigureResolution == 3) {
      continue;
    }
    // Adapter indexes are handed out afresh in each boot.
    attempt.NicIndex = nic_index;
    // An attempt whose DHCP exchange failed has no addresses to log in with, so it counts as a
    // lost path and the next one gets its turn.
    if (!PrepareAttempt(controller, attempt, ip_version)) {
      lost_path();
      continue;
    }
    void* memory = CurrentAllocator().Allocate(sizeof(TcpChannel));
    // Without memory the loop ends, but a channel kept before this point is still used.
    if (memory == nullptr) break;
    auto* channel = new (memory) TcpChannel(boot, agent, controller);
    // One attempt that cannot log in does not keep the next from trying.
    const bool reached = channel->channel.LogIn(attempt, name).has_value();
    if (!reached) lost_path();
    if (reached) {
      // Known to be there, for the form and the operating system; the session does not
      // depend on the stored copy.
      attempt = channel->channel.Attempt();
      (void)StoreAttempt(attempt);
    }
    if (reached && started.channel == nullptr) {
      auto offered = channel->channel.Offer();
      // A disk that logged in but cannot be offered ends the whole start: the session goes, the
      // earlier path comes back and the marker and event are removed.
      if (!offered) {
        channel->~TcpChannel();
        CurrentAllocator().Release(memory);
        if (suspended) (void)earlier->channel->channel.Resume();
        return give_up(offered.error());
      }
      started.channel = channel;
      // In multipath operation the first path that logs in is the one.
      if (multipath) break;
      // In single-path operation the remaining attempts are still tried. That settles which of
      // them are valid and updates their records, though the first channel stays the one in use.
      continue;
    }
    // A second target of this adapter logs out again; the table lists it all the same.
    channel->~TcpChannel();
    CurrentAllocator().Release(memory);
  }
  if (started.channel == nullptr) {
    if (suspended) {
      // The earlier path serves on.
      (void)earlier->channel->channel.Resume();
      (void)started_.Append(std::move(started));
      PublishIbft();
      return {};
    }
    return give_up(EFI_NOT_FOUND);
  }
  // From here on this adapter has a disk, and the stored order settles whether it or the earlier
  // selection is the boot path. In single-path operation both disks stay and only the selection
  // may change.
  const UINT8 reached_index = started.channel->channel.Attempt().AttemptIndex;
  if (session_established_ && FirstInOrder(reached_index, boot_selected_) == boot_selected_) {
    if (multipath) {
      // The earlier path comes first: this one is not needed, though the table lists it.
      started.channel->~TcpChannel();
      CurrentAllocator().Release(started.channel);
      started.channel = nullptr;
      if (suspended) (void)earlier->channel->channel.Resume();
      (void)started_.Append(std::move(started));
      PublishIbft();
      return {};
    }
  } else {
    // This path comes first: in multipath operation the earlier one goes whole.
    if (multipath && earlier != nullptr) {
      (void)StopFor(earlier->controller, {}, earlier->ip_version);
    }
    // StopFor clears session_established_ together with the channel it takes down, so the new
    // selection and the flag are set after it. The earlier entry is erased by that call, and its
    // pointer must not be used from here on.
    boot_selected_ = reached_index;
  }
  session_established_ = true;
  (void)started_.Append(std::move(started));
  PublishIbft();
  return {};
}

namespace {

// Whether the adapter's UNDI carries IPv6: its interface identifier says so, else its adapter
// information; an adapter that tells neither counts as able.
bool CarriesIpv6(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller) {
  EFI_GUID identifier_guid = EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31;
  void* found = nullptr;
  if (!EFI_ERROR(boot->HandleProtocol(controller, &identifier_guid, &found))) {
    return static_cast<const EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL*>(found)->Ipv6Supported;
  }
  const auto network = FindSimpleNetworkHandle(controller);
  EFI_GUID information_guid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
  if (!network || EFI_ERROR(boot->HandleProtocol(network->handle, &information_guid, &found))) {
    return true;
  }
  auto* information = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL*>(found);
  EFI_GUID* types = nullptr;
  UINTN count = 0;
  // The fallback tells "no" only when the adapter lists this kind of information and the first
  // byte of its block is 0. A failure on the way there counts as able.
  if (information->GetSupportedTypes == nullptr ||
      EFI_ERROR(information->GetSupportedTypes(information, &types, &count))) {
    return true;
  }
  // The owner frees the list on each of the returns below.
  const auto owned_types = Pooled<EFI_GUID>::Adopt(types);
  bool listed = false;
  for (UINTN i = 0; types != nullptr && i < count; ++i) {
    listed |= types[i] == EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID;
  }
  if (!listed) return true;
  EFI_GUID ipv6_guid = EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID;
  void* block = nullptr;
  UINTN size = 0;
  const EFI_STATUS status = information->GetInformation(information, &ipv6_guid, &block, &size);
  const auto owned_block = Pooled<UINT8>::Adopt(block);
  if (EFI_ERROR(status) || !owned_block || size == 0) return true;
  return *owned_block.get() != 0;
}

}  // namespace

// The name is formatted into one buffer shared by all calls, so a returned pointer shows a
// different name after the next request for a child. A request without a child gives the name
// formatted last, or is unsupported while there is none.
Result<const CHAR16*> InitiatorDriver::ControllerName(EFI_HANDLE controller, EFI_HANDLE child) {
  if (child == nullptr) {
    if (controller_name_[0] == 0) return Failure(EFI_UNSUPPORTED);
    return static_cast<const CHAR16*>(controller_name_);
  }
  for (const Started& started : started_) {
    if (started.controller != controller || started.channel == nullptr ||
        started.channel->channel.Child() != child) {
      continue;
    }
    FormatWide(controller_name_, sizeof(controller_name_), u"iSCSI (%s, NicIndex=%d)",
               started.ip_version == 6 ? u"IPv6" : u"IPv4", UINT32{started.nic_index});
    return static_cast<const CHAR16*>(controller_name_);
  }
  return Failure(EFI_UNSUPPORTED);
}

// Finds the adapter by its address and VLAN id, or adds it. The same port with another VLAN is an
// adapter of its own. The pointer returned goes into nics_ and holds until that list changes; null
// means that there was no memory.
const NicRecord* InitiatorDriver::RegisterNic(EFI_HANDLE controller,
                                              const EFI_SIMPLE_NETWORK_MODE& mode) {
  const UINT16 vlan_id = VlanIdOf(BootServices(), controller);
  const UINT32 size = std::min<UINT32>(mode.HwAddressSize, sizeof(mode.CurrentAddress.Addr));
  const bool ipv6 = CarriesIpv6(BootServices(), controller);
  UINT8 highest = 0;
  for (NicRecord& nic : nics_) {
    highest = std::max(highest, nic.index);
    if (nic.mac_size == size && nic.vlan_id == vlan_id &&
        std::memcmp(nic.mac.data(), mode.CurrentAddress.Addr, size) == 0) {
      nic.ipv6 = ipv6;
      return &nic;
    }
  }
  NicRecord nic{};
  // Indexes start at 1 and go on from the highest in use: with 1 and 3 present the next is 4, and
  // the gap is not filled.
  nic.index = static_cast<UINT8>(highest + 1);
  nic.mac_size = size;
  std::copy_n(mode.CurrentAddress.Addr, size, nic.mac.begin());
  nic.vlan_id = vlan_id;
  nic.ipv6 = ipv6;
  EFI_GUID pci_guid = EFI_PCI_IO_PROTOCOL_GUID;
  void* found = nullptr;
  if (!EFI_ERROR(BootServices()->HandleProtocol(controller, &g_path_guid, &found))) {
    auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(found);
    EFI_HANDLE pci = nullptr;
    // LocateDevicePath finds the nearest handle above the adapter that has PCI I/O. Where there is
    // none, bus, device and function stay 0.
    if (!EFI_ERROR(BootServices()->LocateDevicePath(&pci_guid, &path, &pci)) &&
        !EFI_ERROR(BootServices()->HandleProtocol(pci, &pci_guid, &found))) {
      auto* io = static_cast<EFI_PCI_IO_PROTOCOL*>(found);
      UINTN segment = 0;
      io->GetLocation(io, &segment, &nic.bus, &nic.device, &nic.function);
    }
  }
  if (!nics_.Append(nic)) return nullptr;
  return &nics_[nics_.size() - 1];
}

Result<Vector<UINT8>> InitiatorDriver::AttemptOrder() {
  UINT8 order[kMaximumAttempts * 2] = {};
  UINTN size = sizeof(order);
  EFI_GUID order_guid = kAttemptOrderGuid;
  CHAR16 order_name[] = u"AttemptOrder";
  TRY_STATUS(runtime_->GetVariable(order_name, &order_guid, nullptr, &size, order));
  Vector<UINT8> indexes;
  for (UINTN i = 0; i < std::min<UINTN>(size, kMaximumAttempts); ++i) TRY(indexes.Append(order[i]));
  return indexes;
}

// With the order 3, 1, 2 the pair 1 and 3 gives 3. When the list cannot be read or names neither,
// the first argument wins, so callers put the one they prefer in that case first.
UINT8 InitiatorDriver::FirstInOrder(UINT8 one, UINT8 other) {
  auto order = AttemptOrder();
  if (order) {
    for (UINT8 index : *order) {
      if (index == one || index == other) return index;
    }
  }
  return one;
}

UINT8 InitiatorDriver::FirstLoadedMultipath() {
  // The attempts of every adapter started so far, in their order.
  UINT8 last = 0;
  for (const NicRecord& nic : nics_) {
    auto text = NicMacText(nic);
    if (!text) continue;
    auto attempts = AttemptsFor(std::string_view(text->data(), text->size()));
    if (!attempts) continue;
    for (const IscsiAttemptRecord& attempt : *attempts) {
      if (attempt.Mode != AttemptMode::kMultipath) continue;
      // Each candidate is compared with the best so far, which makes the result independent of the
      // order in which the adapters were registered. 0 stands for no multipath attempt, as stored
      // indexes start at 1.
      if (last == 0 || FirstInOrder(attempt.AttemptIndex, last) == attempt.AttemptIndex) {
        last = attempt.AttemptIndex;
      }
    }
  }
  return last;
}

EFI_HANDLE InitiatorDriver::FirstPassThruOnAdapter() {
  EFI_BOOT_SERVICES* boot = BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(boot->LocateHandleBuffer(ByProtocol, &g_pass_thru_guid, nullptr, &count, &handles)))
    return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    void* path = nullptr;
    if (EFI_ERROR(boot->HandleProtocol(handles[i], &g_path_guid, &path))) continue;
    auto view = ViewOfDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
    if (!view) continue;
    for (DevicePathNode node : view->Nodes()) {
      // A MAC address node in the path tells a disk behind a network adapter from other SCSI
      // controllers. The handle found may belong to another driver, in which case OwnerOfPassThru
      // finds no owner.
      if (node.Is(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) {
        found = handles[i];
        break;
      }
    }
  }
  boot->FreePool(handles);
  return found;
}

InitiatorDriver::Started* InitiatorDriver::OwnerOfPassThru(EFI_HANDLE child) {
  // A channel that was withdrawn has a null child, so without this test a null handle would match
  // it.
  if (child == nullptr) return nullptr;
  for (Started& started : started_) {
    if (started.channel != nullptr && started.channel->channel.Child() == child) return &started;
  }
  return nullptr;
}

InitiatorDriver::PathCounts InitiatorDriver::Counts() const {
  PathCounts total;
  for (const NicCounts& nic : counts_) {
    total.multipath = static_cast<UINT8>(total.multipath + nic.counts.multipath);
    total.single_path = static_cast<UINT8>(total.single_path + nic.counts.single_path);
    total.valid_single_path =
        static_cast<UINT8>(total.valid_single_path + nic.counts.valid_single_path);
  }
  return total;
}

InitiatorDriver::NicCounts* InitiatorDriver::CountsOf(UINT8 nic_index) {
  for (NicCounts& nic : counts_) {
    if (nic.nic_index == nic_index) return &nic;
  }
  return nullptr;
}

// Counts the attempts of each known adapter again from the stored variables, for use after these
// have changed. An adapter whose attempts cannot be loaded counts as having none.
void InitiatorDriver::AttemptsChanged() {
  for (NicCounts& counted : counts_) {
    const NicRecord* nic = nullptr;
    for (const NicRecord& record : nics_) {
      if (record.index == counted.nic_index) nic = &record;
    }
    if (nic == nullptr) continue;
    auto text = NicMacText(*nic);
    if (!text) continue;
    auto attempts = AttemptsFor(std::string_view(text->data(), text->size()));
    PathCounts now;
    for (const IscsiAttemptRecord& attempt :
         attempts ? std::span<const IscsiAttemptRecord>(attempts->data(), attempts->size())
                  : std::span<const IscsiAttemptRecord>()) {
      if (attempt.Mode == AttemptMode::kMultipath) ++now.multipath;
      if (attempt.Mode == AttemptMode::kEnabled) ++now.single_path;
    }
    // Nothing is logged in here, so the valid count can shrink but not grow: with 2 valid before,
    // 1 attempt now gives 1, and 4 attempts now still give 2.
    now.valid_single_path = std::min(counted.counts.valid_single_path, now.single_path);
    counted.counts = now;
  }
}

void InitiatorDriver::ForgetNic(UINT8 nic_index) {
  for (size_t i = 0; i < counts_.size(); ++i) {
    if (counts_[i].nic_index == nic_index) {
      // StartSessions forgets an adapter before it adds its counts, so there is one entry at most
      // and the search can end here.
      counts_.Erase(i);
      return;
    }
  }
}

Result<> InitiatorDriver::Enter(EFI_HANDLE image) {
  EFI_BOOT_SERVICES* boot = system_->BootServices;
  EFI_GUID name_guid = EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID;
  EFI_GUID authentication_guid = EFI_AUTHENTICATION_INFO_PROTOCOL_GUID;
  void* existing = nullptr;
  // One initiator at a time: another one already owns the initiator name.
  if (!EFI_ERROR(boot->LocateProtocol(&name_guid, nullptr, &existing))) {
    return Failure(EFI_ACCESS_DENIED);
  }
  // A failure here leaves nothing to undo and returns directly; the steps after it are gathered in
  // the lambda so that Unload can take back those that were done.
  TRY(Install(image, boot));
  image_handle_ = image;
  auto entered = [&]() -> Result<> {
    TRY(InstallTcp6Binding());
    TRY_STATUS(boot->InstallProtocolInterface(&image_handle_, &name_guid, EFI_NATIVE_INTERFACE,
                                              name_.get()));
    name_installed_ = true;
    TRY(StartForm());
    TRY(CreateDefaultAttempts());
    // Only one such protocol in the system: another driver's stays.
    if (EFI_ERROR(boot->LocateProtocol(&authentication_guid, nullptr, &existing))) {
      auto installed = FromStatus(boot->InstallProtocolInterface(
          &image_handle_, &authentication_guid, EFI_NATIVE_INTERFACE, authentication_.get()));
      // CreateDefaultAttempts undoes its own failures, but a failure after it has to remove the
      // stored attempts here, since Unload does not touch the variables.
      if (!installed) RemoveDefaultAttempts();
      TRY(std::move(installed));
      authentication_installed_ = true;
    }
    return {};
  }();
  if (!entered) (void)Unload();
  return entered;
}

Result<> InitiatorDriver::InstallTcp6Binding() {
  TRY(tcp6_.InstallOnNewHandle(Image(), BootServices()));
  tcp6_installed_ = true;
  return {};
}

// Takes the driver down in steps, adapters first. Each flag is cleared after its step has
// succeeded, so an unload that fails midway can be called again and goes on from there. StopFor
// erases the entry it is given, which is what ends the loop.
Result<> InitiatorDriver::Unload() {
  EFI_BOOT_SERVICES* boot = BootServices();
  while (!started_.empty()) TRY(StopFor(started_[0].controller, {}, started_[0].ip_version));
  form_ = Owned<ConfigForm>{};
  if (authentication_installed_) {
    EFI_GUID authentication_guid = EFI_AUTHENTICATION_INFO_PROTOCOL_GUID;
    TRY_STATUS(boot->UninstallProtocolInterface(image_handle_, &authentication_guid,
                                                authentication_.get()));
    authentication_installed_ = false;
  }
  if (tcp6_installed_) {
    TRY(tcp6_.Uninstall());
    tcp6_installed_ = false;
  }
  TRY(Uninstall());
  if (name_installed_) {
    EFI_GUID name_guid = EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID;
    TRY_STATUS(boot->UninstallProtocolInterface(image_handle_, &name_guid, name_.get()));
    name_installed_ = false;
  }
  return {};
}

Result<> InitiatorDriver::StartForm() {
  form_ = TRY(Owned<ConfigForm>::Make(runtime_, *this));
  auto started = form_->Start();
  // A form that did not start is dropped, because the other methods take a non-null form as one
  // they may call.
  if (!started) form_ = Owned<ConfigForm>{};
  return started;
}

// Brings an attempt to the point where it can log in and tells whether it got there. The result of
// an exchange is stored with the attempt on failure too, so the stored record shows how the last
// one ended.
bool InitiatorDriver::PrepareAttempt(EFI_HANDLE controller, IscsiAttemptRecord& attempt,
                                     UINT8 ip_version) {
  attempt.DhcpSuccess = 0;
  if (attempt.IpMode == IpMode::kAutoconfigure) {
    // Tried over this binding's IP version: both the initiator and the target come from DHCP.
    attempt.AutoConfigureResolution = ip_version == 6 ? 4 : 3;
    attempt.AutoConfigureSuccess = 0;
    attempt.InitiatorInfoFromDhcp = 1;
    attempt.TargetInfoFromDhcp = 1;
  }
  EFI_HANDLE agent = BindingHandle(ip_version);
  if (ip_version == 6) {
    // The stack configures the IPv6 address itself; DHCPv6 gives only the target.
    if (attempt.InitiatorInfoFromDhcp == 0 && attempt.TargetInfoFromDhcp == 0) return true;
    const bool acquired = DhcpV6Acquire(system_, agent, controller, attempt).has_value();
    attempt.DhcpSuccess = acquired ? 1 : 0;
    (void)StoreAttempt(attempt);
    return acquired;
  }
  // Over IPv4 the initiator's flag alone decides whether an exchange is run: an attempt with
  // addresses from the form goes straight to the login.
  if (attempt.InitiatorInfoFromDhcp == 0) return true;
  const bool acquired = DhcpV4Acquire(system_, agent, controller, attempt).has_value();
  attempt.DhcpSuccess = acquired ? 1 : 0;
  (void)StoreAttempt(attempt);
  return acquired;
}

Result<> InitiatorDriver::StoreAttempt(const IscsiAttemptRecord& attempt) {
  // The range check keeps the index to one digit, which is all the variable name has room for.
  if (attempt.AttemptIndex < 1 || attempt.AttemptIndex > kMaximumAttempts) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  IscsiAttemptRecord stored = attempt;
  // The Link bytes matter in memory at most, so they are stored as zeros.
  std::memset(stored.Link, 0, sizeof(stored.Link));
  CHAR16 name[] = u"Attempt 0";
  name[8] = static_cast<CHAR16>(u'0' + attempt.AttemptIndex);
  EFI_GUID guid = kAttemptVariableGuid;
  return FromStatus(
      runtime_->SetVariable(name, &guid, kVariableAttributes, sizeof(stored), &stored));
}

// Follows the two rounds of a UEFI stop. Called with children it withdraws their disks and keeps
// the sessions; called without, it takes down the adapter's whole entry, its registration and its
// counts.
Result<> InitiatorDriver::StopFor(EFI_HANDLE controller, std::span<EFI_HANDLE> children,
                                  UINT8 ip_version) {
  if (!children.empty()) {
    // The disks go first: the pass-thru leaves each child; the session stays until the adapter
    // itself is stopped.
    for (EFI_HANDLE child : children) {
      Started* owner = OwnerOfPassThru(child);
      // Children that belong to another controller, or to no channel here, are passed over without
      // an error.
      if (owner != nullptr && owner->controller == controller) owner->channel->channel.Withdraw();
    }
    return {};
  }
  for (size_t i = 0; i < started_.size(); ++i) {
    Started& started = started_[i];
    if (started.controller != controller || started.ip_version != ip_version) continue;
    if (started.exit_boot_services != nullptr)
      BootServices()->CloseEvent(started.exit_boot_services);
    if (started.channel != nullptr) {
      started.channel->~TcpChannel();
      CurrentAllocator().Release(started.channel);
      // The boot path is gone with it: the next adapter to log in chooses afresh.
      session_established_ = false;
    }
    // The adapter leaves the form's list with its attempts and their counts.
    const UINT8 nic_index = started.nic_index;
    for (size_t n = 0; n < nics_.size(); ++n) {
      if (nics_[n].index == nic_index) {
        nics_.Erase(n);
        break;
      }
    }
    ForgetNic(nic_index);
    started_.Erase(i);
    // With the marker and the TCP open gone, SupportedFor accepts the controller again.
    BootServices()->UninstallProtocolInterface(controller, MarkerGuid(ip_version), &marker_);
    BootServices()->CloseProtocol(controller, TcpBindingGuid(ip_version), BindingHandle(ip_version),
                                  controller);
    if (form_) form_->ForgetEditing();
    // Comes after the entry is erased, so the new table no longer lists this adapter's attempts.
    PublishIbft();
    return {};
  }
  // Nothing of this binding's on the controller: nothing to stop.
  return {};
}

// Replaces the published iBFT with one built from the attempts loaded now. It reports nothing:
// where a step fails it returns, and a disk already offered works on without the table.
void InitiatorDriver::PublishIbft() {
  EFI_BOOT_SERVICES* boot = BootServices();
  EFI_GUID acpi_guid = EFI_ACPI_TABLE_PROTOCOL_GUID;
  void* found = nullptr;
  if (EFI_ERROR(boot->LocateProtocol(&acpi_guid, nullptr, &found))) return;
  auto* acpi = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(found);
  // The OEM fields come from the root table the system already has.
  const UINT8* rsdp = nullptr;
  // The ACPI 2.0 entry is looked for first; the 1.0 one is used only where the former is missing.
  for (const EFI_GUID& wanted : {EFI_ACPI_20_TABLE_GUID, ACPI_10_TABLE_GUID}) {
    for (UINTN i = 0; rsdp == nullptr && i < system_->NumberOfTableEntries; ++i) {
      if (system_->ConfigurationTable[i].VendorGuid == wanted) {
        rsdp = static_cast<const UINT8*>(system_->ConfigurationTable[i].VendorTable);
      }
    }
  }
  if (rsdp == nullptr) return;
  UINT64 root = 0;
  // Revision 2 and later have the 64-bit address of the XSDT at offset 24. Where that is absent or
  // 0, the 32-bit address of the RSDT at offset 16 is taken.
  if (rsdp[15] >= 2) std::memcpy(&root, rsdp + 24, 8);
  if (root == 0) {
    UINT32 rsdt = 0;
    std::memcpy(&rsdt, rsdp + 16, 4);
    root = rsdt;
  }
  if (root == 0) return;
  // The old table goes before the new one is built, so that two are not listed together. If it
  // cannot be removed it stays, and its key stays with it. Since the test for something to list
  // comes after this, the table also disappears with the last attempt.
  if (ibft_installed_) {
    if (EFI_ERROR(acpi->UninstallAcpiTable(acpi, ibft_key_))) return;
    ibft_installed_ = false;
  }
  // Nothing to list: no attempt in multipath mode, nor a single-path one that can serve.
  const PathCounts counts = Counts();
  if (counts.multipath == 0 && counts.valid_single_path == 0) return;
  IbftInput input{};
  input.multipath = Multipath();
  const auto* header = reinterpret_cast<const UINT8*>(static_cast<UINTN>(root));
  // In an ACPI table header the OEM id stands at offset 10 and the OEM table id at offset 16.
  std::memcpy(input.oem_id.data(), header + 10, input.oem_id.size());
  std::memcpy(input.oem_table_id.data(), header + 16, input.oem_table_id.size());
  char initiator_name[kInitiatorNameCapacity] = {};
  UINTN name_size = sizeof(initiator_name);
  if (!GetName(&name_size, initiator_name)) return;
  input.initiator_name = FieldText(initiator_name);
  // What the table lists of the loaded attempts, the order and the builder decide, by their
  // modes and their valid iBFT path flags.
  auto order = AttemptOrder();
  if (!order) return;
  Vector<IbftAttempt> loaded;
  for (const Started& started : started_) {
    for (const IscsiAttemptRecord& attempt : started.loaded) {
      // The entries point at the records inside started_, so this list must not be kept beyond the
      // call.
      if (!loaded.Append(
              IbftAttempt{&attempt, started.mac, started.vlan_id, started.pci_location})) {
        return;
      }
    }
  }
  auto attempts =
      IbftOrder(std::span<const IbftAttempt>(loaded.data(), loaded.size()),
                session_established_ ? boot_selected_ : 0, ByteView(order->data(), order->size()));
  if (!attempts) return;
  input.attempts = std::span<const IbftAttempt>(attempts->data(), attempts->size());
  alignas(8) UINT8 table[kIbftSize];
  if (!BuildIbft(input, std::span<UINT8, kIbftSize>(table))) return;
  // InstallAcpiTable makes a copy of its own, so the table can live on the stack. The key is
  // needed to remove it the next time.
  if (!EFI_ERROR(acpi->InstallAcpiTable(acpi, table, kIbftSize, &ibft_key_)))
    ibft_installed_ = true;
}

void EFIAPI InitiatorDriver::ExitingBootServices(EFI_EVENT event, void* driver) {
  static_cast<InitiatorDriver*>(driver)->LeaveToTheSystem(event);
}

void InitiatorDriver::LeaveToTheSystem(EFI_EVENT event) {
  // The operating system takes the target over: our connection goes before it does. The event
  // is signalled once, and no Stop closes it after.
  BootServices()->CloseEvent(event);
  for (Started& started : started_) {
    if (started.exit_boot_services != event) continue;
    // The event is closed above, and clearing the field keeps StopFor and the destructor from
    // closing it a second time.
    started.exit_boot_services = nullptr;
    // The connection is dropped, but the channel is neither withdrawn nor released, so the child
    // handle and its interfaces stay as they are while boot services end.
    if (started.channel != nullptr) started.channel->channel.Abort();
  }
}

namespace {

void AttemptVariableName(UINT8 index, CHAR16 (&name)[10]) {
  const CHAR16 text[] = u"Attempt 0";
  std::copy(std::begin(text), std::end(text), name);
  name[8] = static_cast<CHAR16>(u'0' + index);
}

CHAR16 g_initial_order_name[] = u"InitialAttemptOrder";

}  // namespace

// Adds the attempts that the stored initial list lacks, so that each index has a record. The
// former list and the indexes created here are remembered in members, because Enter may have to
// undo them after this method has returned.
Result<> InitiatorDriver::CreateDefaultAttempts() {
  EFI_GUID order_guid = kAttemptOrderGuid;
  EFI_GUID attempt_guid = kAttemptVariableGuid;
  // A list damaged to more than 8 entries is read whole, so that no index is added twice.
  Vector<UINT8> order;
  UINTN size = 0;
  // A read without a buffer gives the size of the list. Not found means an empty list, and other
  // errors end the method.
  EFI_STATUS status =
      runtime_->GetVariable(g_initial_order_name, &order_guid, nullptr, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL) {
    for (UINTN i = 0; i < size; ++i) TRY(order.Append(UINT8{0}));
    TRY_STATUS(
        runtime_->GetVariable(g_initial_order_name, &order_guid, nullptr, &size, order.data()));
  } else if (status != EFI_NOT_FOUND) {
    TRY_STATUS(status);
  }
  const Vector<UINT8> missing = MissingAttemptIndexes(ByteView(order.data(), order.size()));
  if (missing.empty()) return {};
  initial_order_before_ = Vector<UINT8>{};
  for (UINT8 index : order) TRY(initial_order_before_.Append(index));
  created_attempts_ = Vector<UINT8>{};
  auto created = [&]() -> Result<> {
    for (UINT8 index : missing) {
      CHAR16 name[10];
      AttemptVariableName(index, name);
      UINTN stored = 0;
      // A record stored under an index the list lost is the user's: it stays.
      if (runtime_->GetVariable(name, &attempt_guid, nullptr, &stored, nullptr) ==
          EFI_BUFFER_TOO_SMALL) {
        TRY(order.Append(index));
        continue;
      }
      IscsiAttemptRecord record = DefaultAttempt(index);
      // The index is noted before the write, so that the clean-up covers a write that failed as
      // well.
      TRY(created_attempts_.Append(index));
      TRY_STATUS(
          runtime_->SetVariable(name, &attempt_guid, kVariableAttributes, sizeof(record), &record));
      TRY(order.Append(index));
    }
    // The list is written last: a failure before this point leaves the stored list as it was.
    return FromStatus(runtime_->SetVariable(g_initial_order_name, &order_guid, kVariableAttributes,
                                            order.size(), order.data()));
  }();
  if (!created) RemoveDefaultAttempts();
  return created;
}

// Takes back what CreateDefaultAttempts stored. Both members are emptied at the end, so a second
// call changes nothing.
void InitiatorDriver::RemoveDefaultAttempts() {
  EFI_GUID order_guid = kAttemptOrderGuid;
  EFI_GUID attempt_guid = kAttemptVariableGuid;
  for (UINT8 index : created_attempts_) {
    CHAR16 name[10];
    AttemptVariableName(index, name);
    // Setting a variable with a size of 0 deletes it.
    runtime_->SetVariable(name, &attempt_guid, 0, 0, nullptr);
  }
  if (!created_attempts_.empty() || !initial_order_before_.empty()) {
    // The list as it was: without it, nothing; else the entries this start found.
    runtime_->SetVariable(g_initial_order_name, &order_guid,
                          initial_order_before_.empty() ? 0 : kVariableAttributes,
                          initial_order_before_.size(), initial_order_before_.data());
  }
  created_attempts_ = Vector<UINT8>{};
  initial_order_before_ = Vector<UINT8>{};
}

Result<> InitiatorDriver::GetName(UINTN* size, void* buffer) {
  if (size == nullptr || buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  CHAR16 name[] = u"I_NAME";
  EFI_GUID guid = kAttemptVariableGuid;
  // The size works in both directions, as GetVariable has it: for a buffer that is too small the
  // call fails and leaves the needed size there.
  return FromStatus(runtime_->GetVariable(name, &guid, nullptr, size, buffer));
}

Result<> InitiatorDriver::SetName(UINTN* size, void* buffer) {
  if (size == nullptr || buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // A name over the limit is refused before it is read, and the size tells the caller how much is
  // allowed.
  if (*size > kInitiatorNameCapacity) {
    *size = kInitiatorNameCapacity;
    return Failure(EFI_INVALID_PARAMETER);
  }
  // The name is normalised in the caller's own buffer, so the caller sees the changed text. A name
  // that fails here is not stored.
  TRY(NormaliseIscsiName(MutableByteView(static_cast<UINT8*>(buffer), *size)));
  CHAR16 name[] = u"I_NAME";
  EFI_GUID guid = kAttemptVariableGuid;
  return FromStatus(runtime_->SetVariable(name, &guid, kVariableAttributes, *size, buffer));
}

}  // namespace iscsi
