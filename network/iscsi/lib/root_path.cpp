// The DHCP root path and the server options around it.
#include "network/iscsi/lib/root_path.h"

#include <cstring>

#include "base/net/address.h"
#include "network/iscsi/lib/pdu_bytes.h"

namespace iscsi {
namespace {

constexpr uint16_t kDhcp6DnsServers = 23;
constexpr uint16_t kDhcp6BootFileUrl = 59;
constexpr uint16_t kDhcp6BootFileParameters = 60;
constexpr uint8_t kDhcp4DnsServers = 6;
constexpr uint8_t kDhcp4ServerIdentifier = 54;
constexpr size_t kIpv6Size = 16;

// The text up to the next ':' (all of it when there is none), and what follows that ':'.
std::string_view TakeField(std::string_view& text) {
  const size_t colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  return field;
}

bool ResolvesToIpv6(const IscsiAttemptRecord& attempt, RootPathSource source) {
  switch (attempt.IpMode) {
    case IpMode::kIpv4:
      return false;
    case IpMode::kIpv6:
      return true;
    case IpMode::kAutoconfigure:
      break;
  }
  if (attempt.AutoConfigureResolution == 3) return false;
  if (attempt.AutoConfigureResolution == 4) return true;
  return source == RootPathSource::kDhcp6;
}

// An address literal read by the attempt's IP mode into its target address.
Result<> SetTargetAddress(std::string_view literal, RootPathSource source,
                          IscsiAttemptRecord& attempt) {
  char text[64] = {};
  if (literal.empty() || literal.size() >= sizeof(text)) return Failure(EFI_INVALID_PARAMETER);
  std::memcpy(text, literal.data(), literal.size());
  std::memset(attempt.TargetAddress, 0, sizeof(attempt.TargetAddress));
  if (ResolvesToIpv6(attempt, source)) {
    auto address = TextToIpv6(reinterpret_cast<const CHAR8*>(text));
    if (!address) return Failure(EFI_INVALID_PARAMETER);
    std::memcpy(attempt.TargetAddress, address->Addr, kIpv6Size);
  } else {
    auto address = TextToIpv4(reinterpret_cast<const CHAR8*>(text));
    if (!address) return Failure(EFI_INVALID_PARAMETER);
    std::memcpy(attempt.TargetAddress, address->Addr, 4);
  }
  std::memset(attempt.TargetUrl, 0, sizeof(attempt.TargetUrl));
  attempt.NameLookup = 0;
  return {};
}

Result<> SetPort(std::string_view text, IscsiAttemptRecord& attempt) {
  if (text.empty()) {
    attempt.TargetPort = kDefaultTargetPort;
    return {};
  }
  uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return Failure(EFI_INVALID_PARAMETER);
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > 0xFFFF) return Failure(EFI_INVALID_PARAMETER);
  }
  attempt.TargetPort = static_cast<uint16_t>(port);
  return {};
}

Result<> SetTargetName(std::string_view text, IscsiAttemptRecord& attempt) {
  if (text.empty() || text.size() >= sizeof(attempt.TargetName)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  char name[sizeof(attempt.TargetName)] = {};
  std::memcpy(name, text.data(), text.size());
  TRY(NormaliseIscsiName(MutableByteView(reinterpret_cast<uint8_t*>(name), text.size() + 1)));
  std::memcpy(attempt.TargetName, name, sizeof(name));
  return {};
}

}  // namespace

Result<> ApplyRootPath(ByteView root_path, RootPathSource source, IscsiAttemptRecord& attempt) {
  const std::string_view whole(reinterpret_cast<const char*>(root_path.data()), root_path.size());
  if (!whole.starts_with(kRootPathPrefix) || whole.size() == kRootPathPrefix.size()) {
    return Failure(EFI_NOT_FOUND);
  }
  std::string_view text = whole.substr(kRootPathPrefix.size());
  // A DHCPv4 option holds at most this; a DHCPv6 URL may be longer, as its fields allow.
  if (source == RootPathSource::kDhcp4 && text.size() > kLongestRootPath) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // Some servers count the terminator into the option.
  if (const size_t end = text.find('\0'); end != std::string_view::npos) text = text.substr(0, end);

  IscsiAttemptRecord changed = attempt;
  const bool bracketed = !text.empty() && text.front() == '[';
  const bool literal = bracketed || (source == RootPathSource::kDhcp4 && !text.empty() &&
                                     text.front() >= '0' && text.front() <= '9');
  if (bracketed) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return Failure(EFI_INVALID_PARAMETER);
    TRY(SetTargetAddress(text.substr(1, close - 1), source, changed));
    text = text.substr(close + 1);
    if (text.empty() || text.front() != ':') return Failure(EFI_INVALID_PARAMETER);
    text.remove_prefix(1);
  } else {
    const std::string_view server = TakeField(text);
    if (server.empty()) return Failure(EFI_INVALID_PARAMETER);
    if (literal) {
      TRY(SetTargetAddress(server, source, changed));
    } else {
      if (server.size() > kLongestTargetHostName) return Failure(EFI_INVALID_PARAMETER);
      std::memset(changed.TargetUrl, 0, sizeof(changed.TargetUrl));
      std::memcpy(changed.TargetUrl, server.data(), server.size());
      std::memset(changed.TargetAddress, 0, sizeof(changed.TargetAddress));
      changed.NameLookup = 1;
    }
  }
  const std::string_view protocol = TakeField(text);
  if (protocol.size() > 1 || (protocol.size() == 1 && protocol != "6")) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  TRY(SetPort(TakeField(text), changed));
  const std::string_view lun = TakeField(text);
  if (lun.empty()) {
    std::memset(changed.BootLun, 0, sizeof(changed.BootLun));
  } else {
    const std::array<uint8_t, 8> bytes = TRY(ParseLunText(lun));
    std::memcpy(changed.BootLun, bytes.data(), bytes.size());
  }
  // The target name is the rest, colons and all.
  TRY(SetTargetName(text, changed));
  attempt = changed;
  return {};
}

Result<> ApplyDhcp6Reply(ByteView options, IscsiAttemptRecord& attempt) {
  IscsiAttemptRecord changed = attempt;
  ByteView url;
  bool have_url = false;
  for (size_t at = 0; at < options.size();) {
    if (options.size() - at < 4) return Failure(EFI_NOT_READY);
    const uint16_t code = LoadBe16(options, at);
    const size_t length = LoadBe16(options, at + 2);
    if (options.size() - at - 4 < length) return Failure(EFI_NOT_READY);
    const ByteView data = options.subspan(at + 4, length);
    at += 4 + length;
    switch (code) {
      case kDhcp6DnsServers:
        if (length == 0 || length % kIpv6Size != 0) return Failure(EFI_UNSUPPORTED);
        std::memcpy(changed.PrimaryDns, data.data(), kIpv6Size);
        if (length > kIpv6Size)
          std::memcpy(changed.SecondaryDns, data.data() + kIpv6Size, kIpv6Size);
        break;
      case kDhcp6BootFileUrl:
        url = data;
        have_url = true;
        break;
      case kDhcp6BootFileParameters: {
        // Each parameter is a 16-bit length and its bytes; the first names the server.
        if (length < 2 || LoadBe16(data, 0) > length - 2) return Failure(EFI_UNSUPPORTED);
        if (length > 17 && LoadBe16(data, 0) == kIpv6Size) {
          std::memcpy(changed.DhcpServer, data.data() + 2, kIpv6Size);
        }
        break;
      }
      default:
        break;
    }
  }
  if (!have_url) return Failure(EFI_UNSUPPORTED);
  TRY(ApplyRootPath(url, RootPathSource::kDhcp6, changed));
  attempt = changed;
  return {};
}

Result<> ApplyDhcp4Servers(std::span<const Dhcp4Option> options, IscsiAttemptRecord& attempt) {
  IscsiAttemptRecord changed = attempt;
  for (const Dhcp4Option& option : options) {
    if (option.code == kDhcp4DnsServers) {
      if (option.data.empty() || option.data.size() % 4 != 0) return Failure(EFI_INVALID_PARAMETER);
      std::memset(changed.PrimaryDns, 0, sizeof(changed.PrimaryDns));
      std::memset(changed.SecondaryDns, 0, sizeof(changed.SecondaryDns));
      std::memcpy(changed.PrimaryDns, option.data.data(), 4);
      if (option.data.size() > 4) std::memcpy(changed.SecondaryDns, option.data.data() + 4, 4);
    } else if (option.code == kDhcp4ServerIdentifier) {
      if (option.data.size() != 4) return Failure(EFI_INVALID_PARAMETER);
      std::memset(changed.DhcpServer, 0, sizeof(changed.DhcpServer));
      std::memcpy(changed.DhcpServer, option.data.data(), 4);
    }
  }
  attempt = changed;
  return {};
}

}  // namespace iscsi
