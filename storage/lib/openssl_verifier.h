// The signature verifier over the cryptographic library (OpenSSL's libcrypto).
#pragma once

#include <optional>

#include "storage/lib/digester.h"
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

class OpensslDigester final : public Digester {
 public:
  Result<size_t> Digest(DigestKind kind, std::span<const ByteView> parts,
                        uint8_t (&digest)[kLargestDigestSize]) override;
};

// The first common name of an X.509 certificate's subject, in UTF-8 without a terminator, cut at
// `text`'s size. EFI_NOT_FOUND when the certificate has none, EFI_UNSUPPORTED when `der` is no
// certificate.
Result<size_t> SubjectCommonName(ByteView der, MutableByteView text);

// The first element of a DER SEQUENCE (a certificate's tbsCertificate), tag and length included.
std::optional<ByteView> FirstElementOfSequence(ByteView der);

}  // namespace nv
