// The signature verifier over the cryptographic library (OpenSSL's libcrypto).
#pragma once

#include <optional>

#include "storage/lib/signature_verifier.h"

namespace nv {

class OpensslVerifier final : public SignatureVerifier {
 public:
  bool VerifySignedData(ByteView signed_data, ByteView trusted, ByteView content) override;
  Result<Signers> GetSigners(ByteView signed_data) override;
  bool IsRsaCertificate(ByteView der) override;
  Result<> CertChainDigest(ByteView signer, ByteView top_level,
                           uint8_t (&digest)[kSha256Size]) override;
  Result<> Sha256(ByteView data, uint8_t (&digest)[kSha256Size]) override;
};

// The first element of a DER SEQUENCE (a certificate's tbsCertificate), tag and length included.
std::optional<ByteView> FirstElementOfSequence(ByteView der);

}  // namespace nv
