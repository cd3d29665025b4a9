// Reading a redirection's target addresses.
#include "network/iscsi/lib/redirection.h"

#include <optional>

#include "network/iscsi/lib/key_value.h"

namespace iscsi {
namespace {

constexpr uint16_t kWellKnownPort = 3260;

// What follows the address: nothing, ":port" and perhaps ",tag", or a ",tag" without a port,
// which the initiator does not take.
std::optional<uint16_t> PortOf(std::string_view rest) {
  if (rest.empty()) return kWellKnownPort;
  if (rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  const std::string_view digits = rest.substr(0, rest.find(','));
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace

Result<Vector<RedirectionTarget>> ParseRedirection(ByteView text) {
  KeyValueList list = TRY(KeyValueList::Parse(text));
  Vector<RedirectionTarget> targets;
  while (const auto entry = list.Take("TargetAddress")) {
    std::string_view value = *entry;
    if (value.empty()) continue;
    RedirectionTarget target{};
    std::string_view rest;
    if (value.front() == '[') {
      const size_t close = value.find(']');
      if (close == std::string_view::npos) continue;
      target.kind = RedirectionTarget::Kind::kIpv6;
      target.address = value.substr(1, close - 1);
      rest = value.substr(close + 1);
    } else {
      const size_t end = std::min(value.find_first_of(":,"), value.size());
      target.kind = value.front() >= '0' && value.front() <= '9'
                        ? RedirectionTarget::Kind::kIpv4
                        : RedirectionTarget::Kind::kHostName;
      target.address = value.substr(0, end);
      rest = value.substr(end);
    }
    if (target.kind == RedirectionTarget::Kind::kHostName &&
        target.address.size() + 1 > kTargetUrlCapacity) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    const auto port = PortOf(rest);
    if (!port || target.address.empty()) continue;
    target.port = *port;
    TRY(targets.Append(target));
  }
  return targets;
}

}  // namespace iscsi
