// The signed content of an Authenticode signature: the SpcIndirectDataContent inside a PKCS#7
// SignedData, which names the digest algorithm and carries the image's digest. What the PKCS#7
// signature signs is that content without its own tag and length.
#pragma once

#include "base/bytes.h"

namespace secure_boot {

struct AuthenticodeContent {
  ByteView signed_bytes;      // the SpcIndirectDataContent's content octets
  ByteView digest_algorithm;  // the content octets of the digest's object identifier
  ByteView digest;
};

// The DER content octets of the SHA-256 object identifier, 2.16.840.1.101.3.4.2.1.
inline constexpr uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// EFI_UNSUPPORTED for anything but a DER ContentInfo with SignedData of Authenticode content.
Result<AuthenticodeContent> ReadAuthenticodeContent(ByteView signed_data);

}  // namespace secure_boot
