/*
 * Decides whether an image may start by hashing it, looking the hash up in both databases and then
 * weighing each signature made over that same hash. Check drives the work and calls Revoked for
 * each such signature; certificate verification and hashing go through the two interfaces given to
 * the policy. A revocation match ends the check at once, while a reason to trust is only
 * remembered until every signature has been looked at.
 */
#include "ui/secure_boot/lib/image_policy.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "base/crypto/library_scope.h"
#include "base/formats/signature_lists.h"
#include "storage/lib/openssl_verifier.h"
#include "ui/secure_boot/lib/authenticode_image.h"
#include "ui/secure_boot/lib/authenticode_signature.h"

namespace image_verifier {
namespace {

// Compares only the leading digest.size() bytes of an entry, because some types store more after
// the digest. An EFI_CERT_X509_SHA256_GUID entry has 48 bytes of data, a 32-byte digest and a
// 16-byte revocation time, and matches whatever the time says.
bool HashListed(std::span<const Signature> database, const EFI_GUID& type, ByteView digest) {
  return std::ranges::any_of(database, [&](const Signature& entry) {
    return entry.type == type && entry.data.size() >= digest.size() &&
           std::ranges::equal(entry.data.first(digest.size()), digest);
  });
}

// The views returned point at the entries' data, so the database bytes must outlive them.
Result<Vector<ByteView>> CertificatesOf(std::span<const Signature> database) {
  Vector<ByteView> certificates;
  for (const Signature& entry : database) {
    if (entry.type == EFI_CERT_X509_GUID) TRY(certificates.Append(entry.data));
  }
  return certificates;
}

// The certificates of a signer chain as GetSigners lays it out.
Result<Vector<ByteView>> ChainCertificates(ByteView chain) {
  ByteReader reader(chain);
  // The chain is a one-byte count, then for each certificate a UINT32 size and that many bytes. A
  // chain that ends early fails the read instead of giving a shorter list.
  const uint8_t count = TRY(reader.Read<uint8_t>());
  Vector<ByteView> certificates;
  for (uint8_t index = 0; index < count; ++index) {
    const UINT32 size = TRY(reader.Read<UINT32>());
    const ByteView certificate = TRY(reader.Take(size));
    TRY(certificates.Append(certificate));
  }
  return certificates;
}

}  // namespace

Result<> OpensslImageDigest::Sha256(std::span<const ByteView> parts,
                                    uint8_t (&digest)[nv::kSha256Size]) {
  crypto::LibraryScope scope;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  // Once a step fails, `done` short-circuits the remaining libcrypto calls, yet control still
  // reaches EVP_MD_CTX_free. Updating one context part by part gives the hash of the parts joined
  // in order.
  bool done = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  for (const ByteView part : parts) {
    done = done && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  }
  unsigned int length = 0;
  done = done && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == sizeof(digest);
  EVP_MD_CTX_free(context);
  if (!done) return Failure(EFI_DEVICE_ERROR);
  return {};
}

Result<> DigesterImageDigest::Sha256(std::span<const ByteView> parts,
                                     uint8_t (&digest)[nv::kSha256Size]) {
  // The digester's output buffer has room for its largest digest kind, so the result is copied
  // down to 32 bytes only after its size is confirmed.
  uint8_t whole[nv::kLargestDigestSize];
  const size_t size = TRY(digester_.Digest(nv::DigestKind::kSha256, parts, whole));
  if (size != nv::kSha256Size) return Failure(EFI_DEVICE_ERROR);
  std::memcpy(digest, whole, nv::kSha256Size);
  return {};
}

// Looks for revocation in two ways: by whole certificates in dbx that the signature verifies
// against, and by hashes of the signers' to-be-signed parts. True means the image must be refused;
// a certificate that cannot be taken apart also gives true.
Result<bool> ImagePolicy::Revoked(ByteView signed_data, ByteView content,
                                  std::span<const ByteView> dbx_certs, ByteView dbx) {
  for (const ByteView certificate : dbx_certs) {
    if (verifier_.VerifySignedData(signed_data, certificate, content)) return true;
  }
  auto signers = verifier_.GetSigners(signed_data);
  if (!signers) return true;  // a signature whose certificates cannot be read is not trusted
  const auto revoked = TRY(ReadSignatures(dbx));
  for (const ByteView certificate : TRY(ChainCertificates(signers->chain.View()))) {
    const auto tbs = nv::FirstElementOfSequence(certificate);
    if (!tbs) return true;
    uint8_t digest[nv::kSha256Size];
    const ByteView part = *tbs;
    TRY(digest_.Sha256(std::span(&part, 1), digest));
    if (HashListed(revoked, EFI_CERT_X509_SHA256_GUID, digest)) return true;
  }
  return false;
}

Result<> ImagePolicy::Check(ByteView file, ByteView db, ByteView dbx) {
  const auto image = secure_boot::ReadAuthenticodeImage(file);
  if (!image) return Failure(EFI_SECURITY_VIOLATION);
  // A revocation list that cannot be read revokes everything; an allow list that cannot be read
  // allows nothing.
  const auto revoked = ReadSignatures(dbx);
  if (!revoked) return Failure(EFI_SECURITY_VIOLATION);
  auto allowed = ReadSignatures(db);
  if (!allowed) allowed = Vector<Signature>{};
  const auto revoked_certs = TRY(CertificatesOf(*revoked));
  const auto allowed_certs = TRY(CertificatesOf(*allowed));

  uint8_t hash[nv::kSha256Size];
  TRY(digest_.Sha256(std::span(image->hashed.begin(), image->hashed.size()), hash));
  if (HashListed(*revoked, EFI_CERT_SHA256_GUID, hash)) return Failure(EFI_SECURITY_VIOLATION);
  // A listed hash does not end the check: the signatures below are still examined, and a revoked
  // one refuses the image even though its hash is in db. Without signatures, this value alone
  // decides.
  bool trusted = HashListed(*allowed, EFI_CERT_SHA256_GUID, hash);

  const auto table = secure_boot::ReadCertificateTable(image->certificates);
  if (!table) return Failure(EFI_SECURITY_VIOLATION);
  for (const secure_boot::WinCertificate& certificate : *table) {
    if (certificate.type != WIN_CERT_TYPE_PKCS_SIGNED_DATA) continue;
    const auto content = secure_boot::ReadAuthenticodeContent(certificate.data);
    // A signature over another image, or by a digest this check does not make, vouches for
    // nothing.
    if (!content || !std::ranges::equal(content->digest_algorithm, secure_boot::kSha256Oid) ||
        !std::ranges::equal(content->digest, ByteView(hash))) {
      continue;
    }
    // Revocation comes before trust for each signature. With two signatures, one chaining to db
    // and one revoked, the image is refused in either order.
    if (TRY(Revoked(certificate.data, content->signed_bytes, revoked_certs, dbx))) {
      return Failure(EFI_SECURITY_VIOLATION);
    }
    // Once the image is trusted, `||` skips further anchor checks, but the loop goes on so that
    // later signatures are still tested for revocation.
    trusted = trusted || std::ranges::any_of(allowed_certs, [&](ByteView anchor) {
                return verifier_.VerifySignedData(certificate.data, anchor, content->signed_bytes);
              });
  }
  if (!trusted) return Failure(EFI_SECURITY_VIOLATION);
  return {};
}

}  // namespace image_verifier
