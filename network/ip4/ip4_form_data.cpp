// The IPv4 form's varstore: filled from an adapter's configuration and applied to it.
#include "network/ip4/ip4_form_data.h"

#include <cstring>

#include "base/buffer.h"
#include "base/print/format.h"
#include "network/lib/ip4_address.h"

namespace ip4 {

namespace {

// Moves IPv4 settings between the form's fixed text fields and the adapter's configuration
// protocol. Reading starts from a zeroed varstore and fills the address texts only under a static
// policy. Writing parses and checks the whole static set first, then sets policy, address, gateway
// and DNS in that order. Addresses are in host order while they are parsed and checked, and in
// network order in calls to the protocol. The single-field checks use the same parsers but touch
// only the varstore, so they can run before the other fields are filled in.
constexpr UINT32 kLimitedBroadcast = 0xFFFFFFFF;
constexpr UINT64 kAddressWait = 50'000'000;  // five seconds, in 100-ns units

bool IsDigit(CHAR16 c) { return c >= u'0' && c <= u'9'; }

EFI_STATUS Set(EFI_IP4_CONFIG2_PROTOCOL* config, EFI_IP4_CONFIG2_DATA_TYPE type, UINTN size,
               void* data) {
  return config->SetData(config, type, size, data);
}

// A fixed-size item read whole; any other answer is a failure.
template <typename T>
Result<T> GetFixed(EFI_IP4_CONFIG2_PROTOCOL* config, EFI_IP4_CONFIG2_DATA_TYPE type) {
  T value{};
  UINTN size = sizeof(value);
  TRY_STATUS(config->GetData(config, type, &size, &value));
  if (size != sizeof(value)) return Failure(EFI_BAD_BUFFER_SIZE);
  return value;
}

// Asks for the size with an empty buffer, then reads into one of that size. Success on the sizing
// call means there are no bytes to fetch, so it is reported as EFI_NOT_FOUND.
Result<Buffer> GetItem(EFI_IP4_CONFIG2_PROTOCOL* config, EFI_IP4_CONFIG2_DATA_TYPE type) {
  UINTN size = 0;
  const EFI_STATUS query = config->GetData(config, type, &size, nullptr);
  if (query != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(query) ? query : EFI_NOT_FOUND);
  Buffer bytes = TRY(Buffer::Zeroed(size));
  TRY_STATUS(config->GetData(config, type, &size, bytes.data()));
  return bytes;
}

// The DNS servers as one text, whole addresses only, as many as fit the field with its end.
void DnsTextOf(ByteView servers, CHAR16* text) {
  size_t at = 0;
  text[0] = 0;
  for (size_t offset = 0; offset + 4 <= servers.size(); offset += 4) {
    EFI_IPv4_ADDRESS address;
    std::memcpy(&address, servers.data() + offset, sizeof(address));
    CHAR16 one[kAddressTextLength];
    FormAddressToText(HostOrder(address), one);
    const size_t length = FieldText(one, kAddressTextLength).size();
    const size_t needed = (at == 0 ? 0 : 1) + length;
    // The extra 1 is the terminator. Fifteen addresses of 15 characters take 239 with their spaces
    // and fit; a sixteenth would need 255 plus the terminator. Stopping here keeps the servers
    // shown an unbroken run from the start of the list.
    if (at + needed + 1 > kDnsTextLength) break;
    if (at != 0) text[at++] = u' ';
    std::memcpy(text + at, one, length * sizeof(CHAR16));
    at += length;
    text[at] = 0;
  }
}

// Runs at notify priority and so interrupts the polling loop in SetManualAddress, which sees the
// change because the flag is volatile.
void EFIAPI MarkDone(EFI_EVENT, void* flag) { *static_cast<volatile bool*>(flag) = true; }

bool IsContiguousMask(UINT32 mask) { return PrefixLengthOfMask(mask) <= 32; }

// Checked values in host order. An empty `dns` stands both for a blank field and for a list that
// could not be read.
struct StaticSettings {
  UINT32 address, mask, gateway;
  Vector<UINT32> dns;
};

Result<StaticSettings> CheckStatic(const IP4_CONFIG2_IFR_NVDATA& data, FormNotice& notice) {
  auto refuse = [&](WideView message) {
    notice.Show(message);
    return Failure(EFI_INVALID_PARAMETER);
  };
  StaticSettings settings{};
  const auto mask = FormTextToAddress(FieldText(data.SubnetMask, kAddressTextLength));
  if (!mask || (*mask != 0 && !IsContiguousMask(*mask))) return refuse(kInvalidMaskMessage);
  settings.mask = *mask;
  const auto address = FormTextToAddress(FieldText(data.StationAddress, kAddressTextLength));
  if (!address || (*mask != 0 && !IsUsableIpv4Address(*address, *mask)) ||
      !IsValidStationAddress(*address, *mask)) {
    return refuse(kInvalidAddressMessage);
  }
  settings.address = *address;
  const auto gateway = FormTextToAddress(FieldText(data.GatewayAddress, kAddressTextLength));
  if (!gateway || (*gateway != 0 && *mask != 0 && !IsUsableIpv4Address(*gateway, *mask))) {
    return refuse(kInvalidGatewayMessage);
  }
  settings.gateway = *gateway;
  auto dns = ParseAddressList(FieldText(data.DnsAddress, kDnsTextLength));
  if (!dns) {
    // A list that does not read is left out; the address and gateway still apply.
    notice.Show(kInvalidDnsMessage);
  } else {
    for (UINT32 server : *dns) {
      if (server == 0 || server == kLimitedBroadcast) return refuse(kInvalidDnsMessage);
    }
    settings.dns = std::move(*dns);
  }
  return settings;
}

// Sets the manual address; one that is still being put in place is waited for, at most five
// seconds, through the item's event.
Result<> SetManualAddress(EFI_IP4_CONFIG2_PROTOCOL* config, UINT32 address, UINT32 mask,
                          EFI_BOOT_SERVICES* boot) {
  EFI_IP4_CONFIG2_MANUAL_ADDRESS manual{NetworkOrder(address), NetworkOrder(mask)};
  EFI_EVENT timer = nullptr, done = nullptr;
  if (EFI_ERROR(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer))) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  volatile bool finished = false;
  // A notify-signal event cannot be polled with CheckEvent, so its routine sets a flag for the
  // loop to read.
  if (EFI_ERROR(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, MarkDone,
                                  const_cast<bool*>(&finished), &done))) {
    boot->CloseEvent(timer);
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  // Registered before the address is set, so that a completion arriving at once is not missed.
  EFI_STATUS status = config->RegisterDataNotify(config, Ip4Config2DataTypeManualAddress, done);
  if (!EFI_ERROR(status)) {
    status = Set(config, Ip4Config2DataTypeManualAddress, sizeof(manual), &manual);
    if (status == EFI_NOT_READY) {
      boot->SetTimer(timer, TimerRelative, kAddressWait);
      // CheckEvent returns an error until the timer fires. If that comes first, `status` is still
      // EFI_NOT_READY and the caller gets it as the failure.
      while (EFI_ERROR(boot->CheckEvent(timer))) {
        if (finished) {
          status = EFI_SUCCESS;
          break;
        }
      }
    }
    // The protocol must let go of the event before it is closed, and the event must be closed
    // before this function returns, because it points at the local `finished`.
    config->UnregisterDataNotify(config, Ip4Config2DataTypeManualAddress, done);
  }
  boot->CloseEvent(done);
  boot->CloseEvent(timer);
  return FromStatus(status);
}

}  // namespace

// The length bound matters for a field filled to its last character, which has no terminator.
WideView FieldText(const CHAR16* field, size_t length) {
  size_t end = 0;
  while (end < length && field[end] != 0) ++end;
  return WideView(field, end);
}

Result<UINT32> FormTextToAddress(WideView text) {
  const size_t end = text.find(u'\0');
  if (end != WideView::npos) text = text.substr(0, end);
  UINT32 address = 0;
  size_t components = 0;
  size_t at = 0;
  for (;;) {
    // Tested before a component is read, so "1.2.3.4." fails on its last dot, while "1.2.3." gives
    // 1.2.3.0.
    if (components == 4) return Failure(EFI_INVALID_PARAMETER);
    UINT32 value = 0;
    while (at < text.size() && IsDigit(text[at])) {
      value = value * 10 + static_cast<UINT32>(text[at] - u'0');
      // Checked after each digit, so a long run of digits is refused before `value` can overflow.
      if (value > 255) return Failure(EFI_INVALID_PARAMETER);
      ++at;
    }
    // The first component ends in the top byte: "10..0.1" becomes 0x0A000001.
    address = address << 8 | value;
    ++components;
    if (at == text.size()) break;
    if (text[at] != u'.') return Failure(EFI_INVALID_PARAMETER);
    ++at;
  }
  if (components != 4) return Failure(EFI_INVALID_PARAMETER);
  return address;
}

void FormAddressToText(UINT32 address, CHAR16* text) {
  FormatWide(text, kAddressTextLength * sizeof(CHAR16), u"%d.%d.%d.%d", address >> 24,
             (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

Result<Vector<UINT32>> ParseAddressList(WideView text) {
  const size_t end = text.find(u'\0');
  if (end != WideView::npos) text = text.substr(0, end);
  Vector<UINT32> addresses;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == u' ') {
      ++at;
      continue;
    }
    size_t word_end = text.find(u' ', at);
    if (word_end == WideView::npos) word_end = text.size();
    // One unreadable word fails the whole list, and the addresses before it are dropped.
    const UINT32 address = TRY(FormTextToAddress(text.substr(at, word_end - at)));
    TRY(addresses.Append(address));
    at = word_end;
  }
  return addresses;
}

IP4_CONFIG2_IFR_NVDATA FormDataOf(EFI_IP4_CONFIG2_PROTOCOL* config, bool configured) {
  IP4_CONFIG2_IFR_NVDATA data{};
  data.Configured = configured ? 1 : 0;
  const auto policy = GetFixed<UINT32>(config, Ip4Config2DataTypePolicy);
  // Without a readable policy only the configured flag is filled in.
  if (!policy) return data;
  if (*policy == Ip4Config2PolicyDhcp) {
    data.DhcpEnable = 1;
    return data;
  }
  const auto info = GetItem(config, Ip4Config2DataTypeInterfaceInfo);
  // Only a single gateway can be shown; with several the fields stay empty.
  const auto gateway = GetFixed<EFI_IPv4_ADDRESS>(config, Ip4Config2DataTypeGateway);
  // The item may be longer than the record, so only its fixed part is copied below. All the reads
  // are done before any text is written, which keeps the three address fields all filled or all
  // blank.
  if (!info || info->size() < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) || !gateway) return data;
  EFI_IP4_CONFIG2_INTERFACE_INFO record;
  std::memcpy(&record, info->data(), sizeof(record));
  FormAddressToText(HostOrder(record.StationAddress), data.StationAddress);
  FormAddressToText(HostOrder(record.SubnetMask), data.SubnetMask);
  FormAddressToText(HostOrder(*gateway), data.GatewayAddress);
  if (const auto dns = GetItem(config, Ip4Config2DataTypeDnsServer); dns) {
    DnsTextOf(dns->View(), data.DnsAddress);
  }
  return data;
}

Result<> CheckFormField(FormField field, const IP4_CONFIG2_IFR_NVDATA& data, FormNotice& notice) {
  auto refuse = [&](WideView message) {
    notice.Show(message);
    return Failure(EFI_INVALID_PARAMETER);
  };
  switch (field) {
    case FormField::kAddress: {
      const auto address = FormTextToAddress(FieldText(data.StationAddress, kAddressTextLength));
      // Looks at the address alone, since the mask may not have been typed yet; CheckStatic tests
      // the two together.
      if (!address || *address == 0 || *address == kLimitedBroadcast) {
        return refuse(kInvalidAddressMessage);
      }
      return {};
    }
    case FormField::kMask: {
      const auto mask = FormTextToAddress(FieldText(data.SubnetMask, kAddressTextLength));
      if (!mask || (*mask != 0 && !IsContiguousMask(*mask))) return refuse(kInvalidMaskMessage);
      return {};
    }
    case FormField::kGateway: {
      const auto gateway = FormTextToAddress(FieldText(data.GatewayAddress, kAddressTextLength));
      if (!gateway || *gateway == kLimitedBroadcast) return refuse(kInvalidGatewayMessage);
      return {};
    }
    case FormField::kDns: {
      const auto dns = ParseAddressList(FieldText(data.DnsAddress, kDnsTextLength));
      if (!dns) return refuse(kInvalidDnsMessage);
      for (UINT32 server : *dns) {
        if (server == 0 || server == kLimitedBroadcast) return refuse(kInvalidDnsMessage);
      }
      return {};
    }
  }
  return {};
}

Result<> ApplyFormData(EFI_IP4_CONFIG2_PROTOCOL* config, const IP4_CONFIG2_IFR_NVDATA& data,
                       FormNotice& notice, EFI_BOOT_SERVICES* boot) {
  if (data.Configured == 0) return {};
  // DHCP wins over any static texts, which are neither checked nor used.
  if (data.DhcpEnable != 0) {
    UINT32 policy = Ip4Config2PolicyDhcp;
    return FromStatus(Set(config, Ip4Config2DataTypePolicy, sizeof(policy), &policy));
  }
  // Must stay ahead of the first Set, so that a refused entry leaves the adapter's configuration
  // alone.
  StaticSettings settings = TRY(CheckStatic(data, notice));
  UINT32 policy = Ip4Config2PolicyStatic;
  // The protocol takes a manual address and gateway only under the static policy, so this goes
  // first. A later step that fails returns at once, with the earlier ones already set.
  TRY_STATUS(Set(config, Ip4Config2DataTypePolicy, sizeof(policy), &policy));
  TRY(SetManualAddress(config, settings.address, settings.mask, boot));
  // A gateway of 0.0.0.0 means none: the item is cleared and the rest still applies.
  EFI_IPv4_ADDRESS gateway = NetworkOrder(settings.gateway);
  if (settings.gateway == 0) {
    TRY_STATUS(Set(config, Ip4Config2DataTypeGateway, 0, nullptr));
  } else {
    TRY_STATUS(Set(config, Ip4Config2DataTypeGateway, sizeof(gateway), &gateway));
  }
  // With no servers to set, the DNS item is not written at all.
  if (settings.dns.empty()) return {};
  Vector<EFI_IPv4_ADDRESS> servers;
  for (UINT32 server : settings.dns) TRY(servers.Append(NetworkOrder(server)));
  return FromStatus(Set(config, Ip4Config2DataTypeDnsServer,
                        servers.size() * sizeof(EFI_IPv4_ADDRESS), servers.data()));
}

}  // namespace ip4
