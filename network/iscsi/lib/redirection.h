// The "TargetAddress" entries of a login redirection (RFC 3720 section 12.8): an IPv4 literal,
// a bracketed IPv6 literal or a host name, an optional port and an optional portal group tag.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/vector.h"

namespace iscsi {

inline constexpr size_t kTargetUrlCapacity = 255;

struct RedirectionTarget {
  enum class Kind : uint8_t { kIpv4, kIpv6, kHostName };
  Kind kind;
  std::string_view address;  // without brackets
  uint16_t port;
};

// The usable entries of a redirection answer's text, in order; the views point into `text`.
// Entries without a usable address or port are passed over. "Invalid parameter" for a host name
// that would not fit the attempt's URL with its terminator; "protocol error" for malformed text.
Result<Vector<RedirectionTarget>> ParseRedirection(ByteView text);

}  // namespace iscsi
