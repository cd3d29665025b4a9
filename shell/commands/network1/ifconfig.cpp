// ifconfig -l [name] | -r [name] | -s name set-words: lists the IPv4 settings of the network
// interfaces, renews their DHCP leases, or sets one interface to DHCP, to a static address with
// mask and gateway, or to a list of DNS servers, all through the IPv4 configuration protocol.
#include <cstring>

#include "base/net/address.h"
#include "base/net/media.h"
#include "base/services.h"
#include "shell/commands/network1/network1.h"
#include "shell/commands/network1/network1_messages.h"
#include "uefi/ip4_config2.h"

namespace {

constexpr WideView kList = u"-l";
constexpr WideView kRenew = u"-r";
constexpr WideView kClear = u"-c";
constexpr WideView kSet = u"-s";
constexpr WideView kIfconfig = u"ifconfig";

constexpr CommandOptionSpec kIfconfigOptions[] = {
    {kList, OptionValue}, {kRenew, OptionValue}, {kClear, OptionValue}, {kSet, OptionRestOfLine}};

constexpr UINT64 kAddressWait = 50'000'000;  // 5 s in 100-ns units

// The set words; a word conflicts with another of the same group.
struct OptionConflictRule {
  WideView Word;
  UINT32 Own;
  UINT32 Group;
};
constexpr OptionConflictRule kSetWords[] = {
    {u"static", 0x1, 0x1}, {u"dhcp", 0x2, 0x1}, {u"dns", 0x8, 0x4}};

struct ConflictMaskUsed {
  UINT32 own = 0;
  UINT32 group = 0;
};

enum class WordCheck { kAccepted = 0, kDuplicate = 1, kConflict = 2, kUnknown = 3 };

WordCheck CheckSetWordConflict(ConflictMaskUsed& used, WideView word) {
  for (const OptionConflictRule& rule : kSetWords) {
    if (rule.Word != word) continue;
    if ((used.own & rule.Own) != 0) return WordCheck::kDuplicate;
    if ((used.group & rule.Group) != 0) return WordCheck::kConflict;
    used.own |= rule.Own;
    used.group |= rule.Group;
    return WordCheck::kAccepted;
  }
  return WordCheck::kUnknown;
}

// "permanent" in any case.
bool IsPermanent(WideView word) {
  constexpr WideView kPermanent = u"PERMANENT";
  if (word.size() != kPermanent.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const CHAR16 c = word[i] >= u'a' && word[i] <= u'z' ? CHAR16(word[i] - u'a' + u'A') : word[i];
    if (c != kPermanent[i]) return false;
  }
  return true;
}

void EFIAPI SetFlagOnSignal(EFI_EVENT, void* flag) { *static_cast<volatile bool*>(flag) = true; }

class ScopedEvent {
 public:
  ScopedEvent() = default;
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  ~ScopedEvent() {
    if (event_ != nullptr) TheBootServices()->CloseEvent(event_);
  }
  EFI_STATUS Create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context) {
    return TheBootServices()->CreateEvent(type, tpl, notify, context, &event_);
  }
  EFI_EVENT get() const { return event_; }

 private:
  EFI_EVENT event_ = nullptr;
};

// The interface's name, from its information record.
WideView NameOf(const Buffer& info) {
  const CHAR16* name = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO*>(info.data())->Name;
  size_t length = 0;
  while (length < EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE && name[length] != 0) ++length;
  return {reinterpret_cast<const char16_t*>(name), length};
}

// One interface taken into the run.
struct InterfaceConfig {
  EFI_HANDLE Controller;
  EFI_IP4_CONFIG2_PROTOCOL* Config;
  Buffer InfoBytes;  // the interface information with its route table behind it
  UINT32 Policy;
  Vector<EFI_IPv4_ADDRESS> Dns;

  const EFI_IP4_CONFIG2_INTERFACE_INFO& Info() const {
    return *reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO*>(InfoBytes.data());
  }
  WideView Name() const { return NameOf(InfoBytes); }
};

Result<Buffer> ReadInterfaceInfo(EFI_IP4_CONFIG2_PROTOCOL* config) {
  UINTN size = 0;
  if (config->GetData(config, Ip4Config2DataTypeInterfaceInfo, &size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return Failure(EFI_NOT_FOUND);
  }
  Buffer info = TRY(Buffer::Zeroed(size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)
                                       ? sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)
                                       : size));
  TRY_STATUS(config->GetData(config, Ip4Config2DataTypeInterfaceInfo, &size, info.data()));
  return info;
}

Result<InterfaceConfig> ReadInterface(EFI_HANDLE handle, EFI_IP4_CONFIG2_PROTOCOL* config,
                                      Buffer info) {
  InterfaceConfig record{handle, config, std::move(info), 0, {}};
  UINTN dns_size = 0;
  const EFI_STATUS query = config->GetData(config, Ip4Config2DataTypeDnsServer, &dns_size, nullptr);
  if (query != EFI_BUFFER_TOO_SMALL && query != EFI_NOT_FOUND) return Failure(query);
  if (query == EFI_NOT_FOUND) dns_size = 0;
  if (dns_size != 0) {
    TRY(record.Dns.Reserve(dns_size / sizeof(EFI_IPv4_ADDRESS) + 1));
    Buffer dns = TRY(Buffer::Zeroed(dns_size));
    TRY_STATUS(config->GetData(config, Ip4Config2DataTypeDnsServer, &dns_size, dns.data()));
    for (size_t at = 0; at + sizeof(EFI_IPv4_ADDRESS) <= dns_size; at += 4) {
      TRY(record.Dns.Append(LoadFrom<EFI_IPv4_ADDRESS>(dns.View(), at)));
    }
  }
  UINTN policy_size = sizeof(record.Policy);
  TRY_STATUS(config->GetData(config, Ip4Config2DataTypePolicy, &policy_size, &record.Policy));
  return record;
}

// The interfaces of the IPv4 layer, or only the one of that name.
Result<Vector<InterfaceConfig>> CollectInterfaces(std::optional<WideView> name) {
  EFI_BOOT_SERVICES* services = TheBootServices();
  EFI_GUID binding = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(services->LocateHandleBuffer(ByProtocol, &binding, nullptr, &count, &handles))) {
    return Failure(EFI_NOT_FOUND);
  }
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  Vector<InterfaceConfig> interfaces;
  for (UINTN i = 0; i < count; ++i) {
    EFI_GUID guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
    void* interface = nullptr;
    if (EFI_ERROR(services->HandleProtocol(handles[i], &guid, &interface))) {
      return Failure(EFI_NOT_FOUND);
    }
    auto* config = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(interface);
    auto info = ReadInterfaceInfo(config);
    if (!info) return Failure(EFI_NOT_FOUND);
    // Another interface than the one named is passed over before anything more is read of it.
    if (name && NameOf(*info) != *name) continue;
    auto record = ReadInterface(handles[i], config, std::move(*info));
    if (!record) return Failure(EFI_NOT_FOUND);
    TRY(interfaces.Append(std::move(*record)));
    if (name) break;
  }
  return interfaces;
}

void PrintAddress(const EFI_IPv4_ADDRESS& address) {
  (void)Print(Network1::kDottedAddress, UINT32{address.Addr[0]}, UINT32{address.Addr[1]},
              UINT32{address.Addr[2]}, UINT32{address.Addr[3]});
}

void PrintRouteField(const CHAR16* label, const EFI_IPv4_ADDRESS& address) {
  (void)Print(Network1::kRouteField, label, UINT32{address.Addr[0]}, UINT32{address.Addr[1]},
              UINT32{address.Addr[2]}, UINT32{address.Addr[3]});
}

void ListInterface(const InterfaceConfig& record) {
  const EFI_IP4_CONFIG2_INTERFACE_INFO& info = record.Info();
  (void)Print(Network1::kSeparator);
  (void)Print(Network1::kName, record.Name());
  const auto media = DetectMediaState(record.Controller);
  const CHAR16* state = !media                   ? u"Media state unknown"
                        : *media == EFI_NO_MEDIA ? u"Media disconnected"
                                                 : u"Media present";
  (void)Print(Network1::kMediaState, state);
  (void)Print(record.Policy == Ip4Config2PolicyDhcp ? Network1::kPolicyDhcp
                                                    : Network1::kPolicyStatic);
  (void)Print(Network1::kMacAddress);
  const UINT32 hardware_size = info.HwAddressSize < sizeof(info.HwAddress.Addr)
                                   ? info.HwAddressSize
                                   : UINT32{sizeof(info.HwAddress.Addr)};
  for (UINT32 i = 0; i < hardware_size; ++i) {
    if (i > 0) (void)Print(Network1::kColon);
    (void)Print(Network1::kMacByte, UINT32{info.HwAddress.Addr[i]});
  }
  (void)Print(Network1::kNewLine);
  (void)Print(Network1::kIpv4Address);
  PrintAddress(info.StationAddress);
  (void)Print(Network1::kSubnetMask);
  PrintAddress(info.SubnetMask);

  // The route table follows the fixed record in the same buffer; never read past what came.
  const size_t room = (record.InfoBytes.size() - sizeof(info)) / sizeof(EFI_IP4_ROUTE_TABLE);
  const UINT32 routes = info.RouteTable == nullptr   ? 0
                        : info.RouteTableSize < room ? info.RouteTableSize
                                                     : static_cast<UINT32>(room);
  EFI_IPv4_ADDRESS gateway{};
  for (UINT32 i = 0; i < routes; ++i) {
    const EFI_IP4_ROUTE_TABLE& route = info.RouteTable[i];
    if (route.SubnetAddress == EFI_IPv4_ADDRESS{} && route.SubnetMask == EFI_IPv4_ADDRESS{}) {
      gateway = route.GatewayAddress;
    }
  }
  (void)Print(Network1::kDefaultGateway);
  PrintAddress(gateway);
  (void)Print(Network1::kRoutes, routes);
  for (UINT32 i = 0; i < routes; ++i) {
    (void)Print(Network1::kRouteEntry, i);
    PrintRouteField(u"Subnet ", info.RouteTable[i].SubnetAddress);
    PrintRouteField(u"Netmask", info.RouteTable[i].SubnetMask);
    PrintRouteField(u"Gateway", info.RouteTable[i].GatewayAddress);
  }
  (void)Print(Network1::kDnsServer);
  for (const EFI_IPv4_ADDRESS& dns : record.Dns) {
    (void)Print(Network1::kDnsAddress, UINT32{dns.Addr[0]}, UINT32{dns.Addr[1]},
                UINT32{dns.Addr[2]}, UINT32{dns.Addr[3]});
  }
  (void)Print(Network1::kNewLine);
}

SHELL_STATUS ListInterfaces(const Vector<InterfaceConfig>& interfaces) {
  if (interfaces.empty()) (void)Print(Network1::kInvalidInterfaceName);
  for (const InterfaceConfig& record : interfaces) ListInterface(record);
  (void)Print(Network1::kSeparator);
  return SHELL_SUCCESS;
}

EFI_STATUS SetPolicy(const InterfaceConfig& record, UINT32 policy) {
  return record.Config->SetData(record.Config, Ip4Config2DataTypePolicy, sizeof(policy), &policy);
}

SHELL_STATUS AccessDenied() {
  (void)Print(Network1::kAccessDenied, kIfconfig);
  return SHELL_ACCESS_DENIED;
}

SHELL_STATUS RenewInterfaces(const Vector<InterfaceConfig>& interfaces,
                             std::optional<WideView> name) {
  if (interfaces.empty()) {
    (void)Print(Network1::kInvalidInterfaceName);
    return SHELL_SUCCESS;
  }
  for (const InterfaceConfig& record : interfaces) {
    // Leaving DHCP for a moment makes a named interface start a new exchange even when it
    // already holds a lease.
    if (name && record.Name() == *name && EFI_ERROR(SetPolicy(record, Ip4Config2PolicyStatic))) {
      return AccessDenied();
    }
    if (EFI_ERROR(SetPolicy(record, Ip4Config2PolicyDhcp))) return AccessDenied();
  }
  return SHELL_SUCCESS;
}

// Sets the manual address and waits up to 5 s for the layer to put it in place.
EFI_STATUS SetManualAddress(const InterfaceConfig& record, EFI_IP4_CONFIG2_MANUAL_ADDRESS address,
                            const ScopedEvent& timeout, const ScopedEvent& ready,
                            volatile bool& address_ready) {
  EFI_IP4_CONFIG2_PROTOCOL* config = record.Config;
  address_ready = false;
  EFI_STATUS status =
      config->RegisterDataNotify(config, Ip4Config2DataTypeManualAddress, ready.get());
  if (EFI_ERROR(status)) return status;
  status = config->SetData(config, Ip4Config2DataTypeManualAddress, sizeof(address), &address);
  if (status == EFI_NOT_READY) {
    EFI_BOOT_SERVICES* services = TheBootServices();
    services->SetTimer(timeout.get(), TimerRelative, kAddressWait);
    while (true) {
      if (address_ready) {
        status = EFI_SUCCESS;
        break;
      }
      if (services->CheckEvent(timeout.get()) == EFI_SUCCESS) break;
    }
  }
  config->UnregisterDataNotify(config, Ip4Config2DataTypeManualAddress, ready.get());
  return status;
}

struct StaticSetting {
  EFI_IPv4_ADDRESS address;
  EFI_IPv4_ADDRESS mask;
  EFI_IPv4_ADDRESS gateway;
};

// The three words after "static", or the message that refuses them.
Result<StaticSetting> ReadStaticWords(std::span<const WideView> words) {
  if (words.size() < 3) {
    (void)Print(Network1::kLackConfigOption);
    return Failure(EFI_INVALID_PARAMETER);
  }
  EFI_IPv4_ADDRESS values[3];
  for (size_t i = 0; i < 3; ++i) {
    auto text = WideString::From(words[i]);
    if (!text) return Failure(EFI_OUT_OF_RESOURCES);
    auto address = TextToIpv4(text->c_str());
    if (!address) {
      (void)Print(Network1::kInvalidIpv4Address, words[i]);
      return Failure(EFI_INVALID_PARAMETER);
    }
    values[i] = *address;
  }
  const UINT32 mask = UINT32{values[1].Addr[0]} << 24 | UINT32{values[1].Addr[1]} << 16 |
                      UINT32{values[1].Addr[2]} << 8 | values[1].Addr[3];
  const UINT32 gateway = UINT32{values[2].Addr[0]} << 24 | UINT32{values[2].Addr[1]} << 16 |
                         UINT32{values[2].Addr[2]} << 8 | values[2].Addr[3];
  if (mask != 0 && mask != 0xFFFFFFFF && !IsUsableIpv4Address(gateway, mask)) {
    (void)Print(Network1::kInvalidGateway, words[2]);
    return Failure(EFI_INVALID_PARAMETER);
  }
  return StaticSetting{values[0], values[1], values[2]};
}

SHELL_STATUS SetDnsServers(const InterfaceConfig& record, std::span<const WideView> words) {
  Vector<EFI_IPv4_ADDRESS> servers;
  if (!servers.Reserve(words.size() + 1)) {
    (void)Print(Network1::kOutOfMemory, kIfconfig);
    return SHELL_OUT_OF_RESOURCES;
  }
  for (WideView word : words) {
    auto text = WideString::From(word);
    if (!text) return SHELL_OUT_OF_RESOURCES;
    auto address = TextToIpv4(text->c_str());
    if (!address) {
      (void)Print(Network1::kInvalidIpv4Address, word);
      return SHELL_INVALID_PARAMETER;
    }
    (void)servers.Append(*address);
  }
  EFI_IP4_CONFIG2_PROTOCOL* config = record.Config;
  if (EFI_ERROR(config->SetData(config, Ip4Config2DataTypeDnsServer,
                                servers.size() * sizeof(EFI_IPv4_ADDRESS),
                                servers.empty() ? nullptr : servers.data()))) {
    return AccessDenied();
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS SetInterface(const Vector<InterfaceConfig>& interfaces,
                          std::span<const WideView> words) {
  if (interfaces.empty()) {
    (void)Print(Network1::kInvalidInterfaceName);
    return SHELL_INVALID_PARAMETER;
  }
  const InterfaceConfig& record = interfaces.begin()[0];
  ConflictMaskUsed used;
  volatile bool address_ready = false;
  ScopedEvent timeout, ready;
  if (EFI_ERROR(timeout.Create(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr)) ||
      EFI_ERROR(ready.Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlagOnSignal,
                             const_cast<bool*>(&address_ready)))) {
    return AccessDenied();
  }
  for (size_t index = 0; index < words.size(); ++index) {
    const WideView word = words[index];
    switch (CheckSetWordConflict(used, word)) {
      case WordCheck::kDuplicate:
        (void)Print(Network1::kDuplicateCommand, word);
        continue;
      case WordCheck::kConflict:
        (void)Print(Network1::kConflictCommand, word);
        continue;
      case WordCheck::kUnknown:
        if (IsPermanent(word)) {
          (void)Print(Network1::kUnsupportedOption, u"PERMANENT");
          return SHELL_SUCCESS;
        }
        (void)Print(Network1::kUnknownCommand, word);
        continue;
      case WordCheck::kAccepted:
        break;
    }
    if (word == u"dhcp") {
      if (EFI_ERROR(SetPolicy(record, Ip4Config2PolicyDhcp))) return AccessDenied();
    } else if (word == u"static") {
      auto setting = ReadStaticWords(words.subspan(index + 1));
      if (!setting) {
        return setting.error() == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES
                                                       : SHELL_INVALID_PARAMETER;
      }
      if (EFI_ERROR(SetPolicy(record, Ip4Config2PolicyStatic))) return AccessDenied();
      if (EFI_ERROR(SetManualAddress(record, {setting->address, setting->mask}, timeout, ready,
                                     address_ready)) ||
          EFI_ERROR(record.Config->SetData(record.Config, Ip4Config2DataTypeGateway,
                                           sizeof(setting->gateway), &setting->gateway))) {
        (void)Print(Network1::kFailedToSetAddress);
        return SHELL_ACCESS_DENIED;
      }
      index += 3;
    } else {
      return SetDnsServers(record, words.subspan(index + 1));
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunIfconfig(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(kClear)) {
    (void)Print(Network1::kUnsupportedOption, kClear);
    return SHELL_INVALID_PARAMETER;
  }
  const int operations = int{arguments.HasOption(kList)} + int{arguments.HasOption(kRenew)} +
                         int{arguments.HasOption(kSet)};
  if (operations == 0) {
    (void)Print(Network1::kFlagsLack);
    return SHELL_INVALID_PARAMETER;
  }
  if (operations > 1) {
    (void)Print(Network1::kParametersConflict, kIfconfig);
    return SHELL_INVALID_PARAMETER;
  }

  std::optional<WideView> name;
  Vector<WideView> set_words;
  if (arguments.HasOption(kSet)) {
    const auto value = arguments.GetOptionValue(kSet);
    if (!value) {
      (void)Print(Network1::kLackInterfaceName);
      return SHELL_INVALID_PARAMETER;
    }
    // Every space ends a word, so two spaces give an empty word.
    size_t start = 0;
    bool split = !value->empty();
    for (size_t at = 0; split && at <= value->size(); ++at) {
      if (at < value->size() && (*value)[at] != u' ') continue;
      split = set_words.Append(value->substr(start, at - start)).has_value();
      start = at + 1;
    }
    if (!split) {
      (void)Print(Network1::kOutOfMemory, kIfconfig);
      return SHELL_OUT_OF_RESOURCES;
    }
    name = set_words.begin()[0];
    if (set_words.size() < 2) {
      (void)Print(Network1::kLackConfigOption);
      return SHELL_INVALID_PARAMETER;
    }
  } else {
    name = arguments.GetOptionValue(arguments.HasOption(kList) ? kList : kRenew);
  }

  auto interfaces = CollectInterfaces(name);
  if (!interfaces) return SHELL_NOT_FOUND;
  if (arguments.HasOption(kList)) return ListInterfaces(*interfaces);
  if (arguments.HasOption(kRenew)) return RenewInterfaces(*interfaces, name);
  return SetInterface(*interfaces, {set_words.begin() + 1, set_words.end()});
}

}  // namespace

constinit const CommandSpec kIfconfigCommand = {.Name = kIfconfig,
                                                .Options = kIfconfigOptions,
                                                .AllowNumbers = false,
                                                .UnknownOption = PrintNetwork1Invalid,
                                                .Run = RunIfconfig};
