// PKCS#7, X.509 and SHA-256 through libcrypto. Every object the library hands out is owned by a
// holder that frees it, so no path leaks one, and every member runs inside the library's scope.
#include "storage/lib/openssl_verifier.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "base/buffer.h"
#include "base/crypto/library_scope.h"

namespace nv {
namespace {

// Verifies PKCS#7 signatures against one trusted certificate, extracts the signer's chain and
// computes digests. Signatures enter through ParsePkcs7, which takes a bare SignedData or a full
// ContentInfo, and certificates through ParseCertificate, whose result the caller must own.
// GetSigners reports a signer and a top-level certificate, the same kind of pair that
// CertChainDigest takes. Each public function that calls the library opens its LibraryScope first,
// so the scope is destroyed last, after the holders have freed their objects.
template <typename T, void (*Free)(T*)>
class Held {
 public:
  explicit Held(T* object = nullptr) : object_(object) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The source is left null so that just one holder frees the object; ParsePkcs7 returns its
  // holder by value and needs this.
  Held(Held&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  ~Held() {
    if (object_ != nullptr) Free(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

using HeldPkcs7 = Held<PKCS7, PKCS7_free>;
using HeldX509 = Held<X509, X509_free>;
using HeldStore = Held<X509_STORE, X509_STORE_free>;
using HeldBio = Held<BIO, BIO_free_all>;

// The DER of a ContentInfo holding SignedData starts so; a bare SignedData gets it put in front.
constexpr uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                      0xF7, 0x0D, 0x01, 0x07, 0x02};
// 19 bytes: the outer SEQUENCE tag with 3 length bytes, the 11-byte object identifier, and the [0]
// tag with 3 length bytes.
constexpr size_t kContentInfoPrefix = 4 + sizeof(kSignedDataOid) + 4;
constexpr size_t kMaxCommonName = 127;

// The size test runs first, which keeps the fixed offsets, up to 16, inside the data. Both lengths
// must be in the two-byte form (0x82) that AsContentInfo writes.
bool IsContentInfo(ByteView data) {
  return data.size() >= kContentInfoPrefix && data[0] == 0x30 && data[1] == 0x82 &&
         std::memcmp(data.data() + 4, kSignedDataOid, sizeof(kSignedDataOid)) == 0 &&
         data[4 + sizeof(kSignedDataOid)] == 0xA0 && data[5 + sizeof(kSignedDataOid)] == 0x82;
}

Result<Buffer> AsContentInfo(ByteView data) {
  if (IsContentInfo(data)) return Buffer::CopyOf(data);
  // The outer length must fit in two bytes, so at most 65520 bytes can be wrapped.
  if (data.size() > 0xFFFF - 15) return Failure(EFI_INVALID_PARAMETER);
  Buffer wrapped = TRY(Buffer::Allocate(data.size() + kContentInfoPrefix));
  // The outer content is the 11-byte identifier, the 4-byte [0] header and the data. For 1000
  // bytes of data it is 1015 (0x03F7), the inner length is 1000 (0x03E8) and the whole buffer is
  // 1019 bytes.
  const size_t outer = data.size() + 15;
  uint8_t* out = wrapped.data();
  out[0] = 0x30;
  out[1] = 0x82;
  out[2] = static_cast<uint8_t>(outer >> 8);
  out[3] = static_cast<uint8_t>(outer);
  std::memcpy(out + 4, kSignedDataOid, sizeof(kSignedDataOid));
  out[15] = 0xA0;
  out[16] = 0x82;
  out[17] = static_cast<uint8_t>(data.size() >> 8);
  out[18] = static_cast<uint8_t>(data.size());
  if (!data.empty()) std::memcpy(out + kContentInfoPrefix, data.data(), data.size());
  return wrapped;
}

HeldPkcs7 ParsePkcs7(ByteView signed_data) {
  auto wrapped = AsContentInfo(signed_data);
  if (!wrapped) return HeldPkcs7();
  // d2i_PKCS7 advances the pointer it is given, so it gets a separate cursor.
  const unsigned char* cursor = wrapped->data();
  HeldPkcs7 pkcs7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(wrapped->size())));
  // The content is a union chosen by type; GetSigners may read d.sign only because other types are
  // turned away here.
  if (pkcs7 && !PKCS7_type_is_signed(pkcs7.get())) return HeldPkcs7();
  return pkcs7;
}

// Null when the bytes do not parse; otherwise the caller owns the certificate and must free it.
X509* ParseCertificate(ByteView der) {
  const unsigned char* cursor = der.data();
  return d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
}

// The length of a DER element's header and its content, when both lie inside `der`.
std::optional<std::pair<size_t, size_t>> ElementAt(ByteView der, size_t at) {
  // `at` must not exceed der.size(), or the subtraction wraps; both callers pass 0.
  if (der.size() - at < 2) return std::nullopt;
  size_t header = 2, length = der[at + 1];
  // A set top bit means the low seven bits count the length bytes that follow: 82 01 0A gives a
  // length of 266 and a header of 4. A count of 0 is the indefinite form, which DER forbids.
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > sizeof(UINT32) || der.size() - at < 2 + bytes) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | der[at + 2 + i];
    header += bytes;
  }
  // The header is known to fit by now, so the subtraction cannot wrap.
  if (length > der.size() - at - header) return std::nullopt;
  return std::pair{header, length};
}

}  // namespace

std::optional<ByteView> FirstElementOfSequence(ByteView der) {
  if (der.empty() || der[0] != 0x30) return std::nullopt;
  const auto outer = ElementAt(der, 0);
  if (!outer || outer->second == 0) return std::nullopt;
  const ByteView inside = der.subspan(outer->first, outer->second);
  const auto first = ElementAt(inside, 0);
  if (!first) return std::nullopt;
  // A view into `der`, not a copy. For 30 05 02 01 07 05 00 the outer header is 2 and its content
  // 5, and the result is 02 01 07.
  return inside.first(first->first + first->second);
}

bool OpensslVerifier::VerifySignedData(ByteView signed_data, ByteView trusted, ByteView content) {
  crypto::LibraryScope scope;
  HeldPkcs7 pkcs7 = ParsePkcs7(signed_data);
  HeldX509 anchor(ParseCertificate(trusted));
  HeldStore store(X509_STORE_new());
  // The BIO reads `content` in place, so those bytes must stay valid until the verification ends.
  HeldBio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!pkcs7 || !anchor || !store || !data) return false;
  // The store takes its own reference, so the holder still frees its own.
  if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) return false;
  // The trusted certificate is the only anchor, wherever it stands in the chain; expired and
  // not-yet-valid certificates and any key usage are accepted, as firmware has no trusted clock.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  // With no extra certificates passed, the signer's is looked up in the signature itself. Errors
  // can be 0 or negative, hence the comparison with 1.
  return PKCS7_verify(pkcs7.get(), nullptr, store.get(), data.get(), nullptr, PKCS7_BINARY) == 1;
}

Result<Signers> OpensslVerifier::GetSigners(ByteView signed_data) {
  crypto::LibraryScope scope;
  HeldPkcs7 pkcs7 = ParsePkcs7(signed_data);
  if (!pkcs7) return Failure(EFI_SECURITY_VIOLATION);
  STACK_OF(X509)* certificates = pkcs7.get()->d.sign->cert;
  STACK_OF(X509)* signers = PKCS7_get0_signers(pkcs7.get(), nullptr, 0);
  if (signers == nullptr) return Failure(EFI_SECURITY_VIOLATION);
  // Only the first signer is reported. The stack is ours to free but its certificates belong to
  // `pkcs7`, so `signer` outlives the stack.
  X509* signer = sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (signer == nullptr) return Failure(EFI_SECURITY_VIOLATION);

  // The signer, then each issuer the signature carries, up to the last one it has.
  constexpr int kMaxChain = 16;
  X509* chain[kMaxChain] = {signer};
  int length = 1;
  // The walk ends at a self-issued certificate, at a missing issuer or at 16 entries. It only
  // orders certificates; proving the signature is VerifySignedData's part.
  while (length < kMaxChain &&
         X509_check_issued(chain[length - 1], chain[length - 1]) != X509_V_OK) {
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(certificates) && issuer == nullptr; ++i) {
      X509* candidate = sk_X509_value(certificates, i);
      bool seen = false;
      // Certificates already in the chain are skipped, so two that name each other as issuer give
      // a chain of two and no repeats.
      for (int j = 0; j < length; ++j) seen = seen || X509_cmp(chain[j], candidate) == 0;
      if (!seen && X509_check_issued(candidate, chain[length - 1]) == X509_V_OK) issuer = candidate;
    }
    if (issuer == nullptr) break;
    chain[length++] = issuer;
  }
  // The chain is a count byte, then a UINT32 length and the DER for each certificate: 800 and 1000
  // bytes take 1 + 804 + 1004 = 1809.
  size_t size = 1;
  for (int i = 0; i < length; ++i) {
    const int der = i2d_X509(chain[i], nullptr);
    if (der <= 0) return Failure(EFI_SECURITY_VIOLATION);
    size += sizeof(UINT32) + static_cast<size_t>(der);
  }
  Signers result;
  result.chain = TRY(Buffer::Allocate(size));
  result.chain[0] = static_cast<uint8_t>(length);
  size_t at = 1;
  for (int i = 0; i < length; ++i) {
    // i2d_X509 moves `out` past what it writes. The length goes into the four bytes left in front,
    // by memcpy because the offset may be unaligned.
    unsigned char* out = result.chain.data() + at + sizeof(UINT32);
    const UINT32 der = static_cast<UINT32>(i2d_X509(chain[i], &out));
    std::memcpy(result.chain.data() + at, &der, sizeof(der));
    const ByteView certificate = result.chain.View().subspan(at + sizeof(UINT32), der);
    // Both members are views into result.chain and last only as long as its bytes; for a chain of
    // one they are the same certificate.
    if (i == 0) result.signer = certificate;
    result.top_level = certificate;
    at += sizeof(UINT32) + der;
  }
  return result;
}

bool OpensslVerifier::IsRsaCertificate(ByteView der) {
  crypto::LibraryScope scope;
  HeldX509 certificate(ParseCertificate(der));
  if (!certificate) return false;
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  return key != nullptr && EVP_PKEY_base_id(key) == EVP_PKEY_RSA;
}

Result<> OpensslVerifier::CertChainDigest(ByteView signer, ByteView top_level,
                                          uint8_t (&digest)[kSha256Size]) {
  crypto::LibraryScope scope;
  HeldX509 certificate(ParseCertificate(signer));
  if (!certificate) return Failure(EFI_INVALID_PARAMETER);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  if (subject == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Names are cut at 127 bytes before hashing, so changing the limit would change the digest of
  // longer ones.
  char common_name[kMaxCommonName + 1] = {};
  const int length =
      X509_NAME_get_text_by_NID(subject, NID_commonName, common_name, sizeof(common_name));
  if (length < 0) return Failure(EFI_NOT_FOUND);
  // The digest covers the common name and then the top-level certificate's tbsCertificate with its
  // tag and length; the order is part of the result.
  const auto tbs = FirstElementOfSequence(top_level);
  if (!tbs) return Failure(EFI_INVALID_PARAMETER);
  Held<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  unsigned int size = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), common_name, strlen(common_name)) != 1 ||
      EVP_DigestUpdate(context.get(), tbs->data(), tbs->size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size != kSha256Size) {
    return Failure(EFI_ABORTED);
  }
  return {};
}

Result<> OpensslVerifier::Sha256(ByteView data, uint8_t (&digest)[kSha256Size]) {
  crypto::LibraryScope scope;
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size != kSha256Size) {
    return Failure(EFI_ABORTED);
  }
  return {};
}

Result<size_t> OpensslDigester::Digest(DigestKind kind, std::span<const ByteView> parts,
                                       uint8_t (&digest)[kLargestDigestSize]) {
  crypto::LibraryScope scope;
  const EVP_MD* md = kind == DigestKind::kMd5      ? EVP_md5()
                     : kind == DigestKind::kSha256 ? EVP_sha256()
                     : kind == DigestKind::kSha384 ? EVP_sha384()
                     : kind == DigestKind::kSha512 ? EVP_sha512()
                                                   : nullptr;
  if (md == nullptr) return Failure(EFI_UNSUPPORTED);
  Held<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  if (!context) return Failure(EFI_OUT_OF_RESOURCES);
  bool done = EVP_DigestInit_ex(context.get(), md, nullptr) == 1;
  for (const ByteView part : parts) {
    // The parts are hashed as one message, so "ab" and "c" give the digest of "abc". After a
    // failure the remaining calls are skipped.
    done = done && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  }
  unsigned int size = 0;
  done =
      done && EVP_DigestFinal_ex(context.get(), digest, &size) == 1 && size == DigestSizeOf(kind);
  if (!done) return Failure(EFI_DEVICE_ERROR);
  return size_t{size};
}

Result<size_t> SubjectCommonName(ByteView der, MutableByteView text) {
  crypto::LibraryScope scope;
  HeldX509 certificate(ParseCertificate(der));
  if (!certificate) return Failure(EFI_UNSUPPORTED);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  const int at = subject == nullptr ? -1 : X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at < 0) return Failure(EFI_NOT_FOUND);
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  unsigned char* utf8 = nullptr;
  // The library allocates the UTF-8 text on success, so no return may come between here and
  // OPENSSL_free.
  const int length = value == nullptr ? -1 : ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return Failure(EFI_NOT_FOUND);
  // The result counts the bytes copied, so one equal to text.size() can mean that the name was
  // cut.
  const size_t copied = std::min(static_cast<size_t>(length), text.size());
  if (copied != 0) std::memcpy(text.data(), utf8, copied);
  OPENSSL_free(utf8);
  return copied;
}

}  // namespace nv
