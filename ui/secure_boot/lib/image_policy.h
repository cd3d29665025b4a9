// Whether an image from outside the firmware may start while Secure Boot is on: its Authenticode
// hash, or a signature of it that chains to a certificate, must be in db, and neither the hash
// nor any of its signatures' certificates in dbx.
#pragma once

#include <span>

#include "storage/lib/digester.h"
#include "storage/lib/signature_verifier.h"

namespace image_verifier {

class ImageDigest {
 public:
  virtual Result<> Sha256(std::span<const ByteView> parts, uint8_t (&digest)[nv::kSha256Size]) = 0;

 protected:
  ~ImageDigest() = default;
};

// SHA-256 through libcrypto.
class OpensslImageDigest final : public ImageDigest {
 public:
  Result<> Sha256(std::span<const ByteView> parts, uint8_t (&digest)[nv::kSha256Size]) override;
};

// SHA-256 through a digester, the crypto service's among them.
class DigesterImageDigest final : public ImageDigest {
 public:
  explicit DigesterImageDigest(nv::Digester& digester) : digester_(digester) {}
  Result<> Sha256(std::span<const ByteView> parts, uint8_t (&digest)[nv::kSha256Size]) override;

 private:
  nv::Digester& digester_;
};

class ImagePolicy {
 public:
  ImagePolicy(nv::SignatureVerifier& verifier, ImageDigest& digest)
      : verifier_(verifier), digest_(digest) {}

  // `db` and `dbx` are the databases' contents, empty when there is none. EFI_SECURITY_VIOLATION
  // when the image may not start, EFI_OUT_OF_RESOURCES when it could not be judged.
  Result<> Check(ByteView file, ByteView db, ByteView dbx);

 private:
  Result<bool> Revoked(ByteView signed_data, ByteView content, std::span<const ByteView> dbx_certs,
                       ByteView dbx);

  nv::SignatureVerifier& verifier_;
  ImageDigest& digest_;
};

}  // namespace image_verifier
