// The iSCSI root path a DHCP server hands out (option 17 of DHCPv4, the boot file URL of DHCPv6):
// "iscsi:" then server, protocol, port, LUN and target name separated by ':', and the DHCP
// options around it that name the DNS and DHCP servers.
#pragma once

#include <span>
#include <string_view>

#include "base/bytes.h"
#include "network/iscsi/lib/attempt.h"

namespace iscsi {

enum class RootPathSource : uint8_t { kDhcp4, kDhcp6 };

inline constexpr std::string_view kRootPathPrefix = "iscsi:";
// The longest text after the prefix in DHCPv4: what one option can carry.
inline constexpr size_t kLongestRootPath = 255;
inline constexpr size_t kLongestTargetHostName = 253;

// Puts the target of a whole root path ("iscsi:" and the fields) into `attempt`: its address,
// or its host name as the URL with name lookup on, its port, boot LUN and target name. "Not
// found" without the prefix or with nothing after it; "invalid parameter" for a field that
// breaks its rules; the status of the name check for a target name that is not an iSCSI name.
// The attempt is changed only on success. An address literal is read by the attempt's IP
// mode (for autoconfigure, the mode it resolved to).
Result<> ApplyRootPath(ByteView root_path, RootPathSource source, IscsiAttemptRecord& attempt);

// The DHCPv6 reply's options (code and length 16 bits each, big-endian): DNS servers (23), the
// boot file URL (59) as a root path, and the boot file parameters (60), whose first parameter
// of 16 bytes is the DHCP server. "Not ready" for options that cannot be read, "unsupported"
// for a malformed DNS or parameter option or no boot file URL, else as ApplyRootPath.
Result<> ApplyDhcp6Reply(ByteView options, IscsiAttemptRecord& attempt);

// The DHCPv4 reply's DNS servers (option 6: a non-zero multiple of 4 bytes) and server
// identifier (option 54: 4 bytes), from the options as the protocol's Parse lists them.
struct Dhcp4Option {
  uint8_t code;
  ByteView data;
};
Result<> ApplyDhcp4Servers(std::span<const Dhcp4Option> options, IscsiAttemptRecord& attempt);

}  // namespace iscsi
