// What the authenticated variables need of a cryptographic library: PKCS#7 verification with one
// trusted certificate, the signers of a signature, X.509 checks and SHA-256. An engine built
// without one has no authenticated variables.
#pragma once

#include "base/buffer.h"

namespace nv {

inline constexpr size_t kSha256Size = 32;

struct Signers {
  // UINT8 count, then per certificate its UINT32 size and DER bytes, signer first.
  Buffer chain;
  ByteView signer;     // the first signer's certificate, inside `chain`
  ByteView top_level;  // the last certificate of the signer's chain, inside `chain`
};

class SignatureVerifier {
 public:
  // `signed_data` is a PKCS#7 SignedData, bare or in its ContentInfo; the content is detached.
  // `trusted` is the only anchor; partial chains count, certificate times and purposes do not.
  virtual bool VerifySignedData(ByteView signed_data, ByteView trusted, ByteView content) = 0;
  virtual Result<Signers> GetSigners(ByteView signed_data) = 0;
  // Whether `der` is an X.509 certificate with an RSA public key.
  virtual bool IsRsaCertificate(ByteView der) = 0;
  // SHA-256 over the signer's subject common name and the top-level certificate's
  // tbsCertificate: what binds a private variable to the key that created it.
  virtual Result<> CertChainDigest(ByteView signer, ByteView top_level,
                                   uint8_t (&digest)[kSha256Size]) = 0;
  virtual Result<> Sha256(ByteView data, uint8_t (&digest)[kSha256Size]) = 0;

 protected:
  ~SignatureVerifier() = default;
};

}  // namespace nv
