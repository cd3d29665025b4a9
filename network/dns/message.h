// DNS messages for looking up a host's IPv4 addresses: the query, and the reading of an answer
// that trusts nothing in it. Names in answers may be compressed; pointers are followed only
// backwards and a bounded number of times, and every length is checked against the message.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/vector.h"

namespace dns {

inline constexpr UINT16 kServerPort = 53;
inline constexpr size_t kLongestName = 253;  // in text, without a final dot
inline constexpr size_t kLongestQuery = 12 + kLongestName + 2 + 4;
inline constexpr size_t kMostAddresses = 16;

// Writes the query for the A records of `host` with identifier `id`; the size written.
// EFI_INVALID_PARAMETER for a name that is not a host name (empty or over-long labels, a label
// that is not letters, digits, '-' or '_').
Result<size_t> BuildQuery(MutableByteView out, std::string_view host, UINT16 id);

// The IPv4 addresses (host order) that an answer to that query gives for `host`, following
// aliases. EFI_NOT_FOUND when the name does not exist or has no address, EFI_PROTOCOL_ERROR for
// a message that is not a sound answer to the query (another identifier, question or name, a
// truncated answer, any length that runs past the message), EFI_DEVICE_ERROR when the server
// reports a failure.
Result<Vector<UINT32>> ParseAnswer(ByteView message, std::string_view host, UINT16 id);

}  // namespace dns
