// MD5 for CHAP responses (RFC 1994). The implementation comes from libcrypto.
#pragma once

#include <span>

#include "base/bytes.h"

namespace iscsi {

inline constexpr size_t kMd5Size = 16;

// The digest of the parts taken one after another. "Out of resources" when no context can be
// had, "protocol error" when a step of the digest fails.
Result<> Md5Digest(std::span<const ByteView> parts, std::span<uint8_t, kMd5Size> digest);

}  // namespace iscsi
