// MD5 through libcrypto's own MD5 functions rather than its digest interface: they need no
// start-up and no providers, so the initiator carries a few kilobytes of the library instead of
// all of it. OpenSSL 3 keeps them, deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "base/crypto/library_scope.h"
#include "network/iscsi/lib/md5.h"

namespace iscsi {

static_assert(kMd5Size == MD5_DIGEST_LENGTH);

Result<> Md5Digest(std::span<const ByteView> parts, std::span<uint8_t, kMd5Size> digest) {
  crypto::CallScope scope;
  MD5_CTX context;
  if (MD5_Init(&context) != 1) return Failure(EFI_PROTOCOL_ERROR);
  for (const ByteView part : parts) {
    if (MD5_Update(&context, part.data(), part.size()) != 1) return Failure(EFI_PROTOCOL_ERROR);
  }
  if (MD5_Final(digest.data(), &context) != 1) return Failure(EFI_PROTOCOL_ERROR);
  return {};
}

}  // namespace iscsi
