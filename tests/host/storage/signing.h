// Keys, certificates and signed variable payloads for the tests, made with libcrypto as a key
// owner would make them.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/lib/authenticated_variables.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {

// Owns both libcrypto objects, so copying is disabled to prevent a double free. The free functions
// accept null, which lets a key that was never filled in be destroyed.
struct TestKey {
  TestKey() = default;
  TestKey(const TestKey&) = delete;
  ~TestKey() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  Bytes der;
};

// Made once per name for the whole run: RSA key generation is slow.
inline std::vector<std::pair<std::string, std::unique_ptr<TestKey>>> g_test_keys;

// A self-signed RSA key and certificate with the common name `name`.
inline const TestKey& KeyNamed(const std::string& name) {
  // A linear search by name, so asking twice for one name gives the same key and certificate
  // within a run.
  auto& keys = g_test_keys;
  for (auto& [known, key] : keys) {
    if (known == name) return *key;
  }
  auto made = std::make_unique<TestKey>();
  made->key = EVP_RSA_gen(2048);
  made->certificate = X509_new();
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(made->certificate, 2);
  // The new key is not in the list yet, so the first certificate gets serial number 1, the second
  // 2, and so on.
  ASN1_INTEGER_set(X509_get_serialNumber(made->certificate), static_cast<long>(keys.size() + 1));
  X509_gmtime_adj(X509_getm_notBefore(made->certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(made->certificate), 3600L * 24 * 365);
  X509_set_pubkey(made->certificate, made->key);
  X509_NAME* subject = X509_get_subject_name(made->certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(made->certificate, subject);
  // Signing comes last because the signature covers every field set above; a change after it would
  // invalidate the certificate.
  X509_sign(made->certificate, made->key, EVP_sha256());
  // The first call only measures. The second writes and moves the pointer it is given past the
  // end, hence the separate `out`.
  const int size = i2d_X509(made->certificate, nullptr);
  made->der.resize(size);
  unsigned char* out = made->der.data();
  i2d_X509(made->certificate, &out);
  keys.emplace_back(name, std::move(made));
  // The list holds pointers, so this reference stays valid when later keys make the vector
  // reallocate.
  return *keys.back().second;
}

// A detached PKCS#7 signature over `content`, as the bare SignedData that UEFI carries.
inline Bytes SignedDataOver(const TestKey& key, const Bytes& content) {
  // The BIO reads `content` in place without copying it, so it must be freed before `content` goes
  // away.
  BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  // PKCS7_BINARY keeps the bytes from being converted as text, and PKCS7_NOATTR makes the
  // signature cover the content's digest directly, without signed attributes.
  PKCS7* pkcs7 = PKCS7_sign(key.certificate, key.key, nullptr, data,
                            PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOATTR);
  BIO_free(data);
  const int size = i2d_PKCS7(pkcs7, nullptr);
  Bytes der(size);
  unsigned char* out = der.data();
  i2d_PKCS7(pkcs7, &out);
  PKCS7_free(pkcs7);
  // The ContentInfo wrapper is a 4-byte SEQUENCE header, the 11-byte SignedData OID and a 4-byte
  // [0] header, 19 in all. This holds while the lengths need two bytes, that is for 256 to 65535
  // bytes.
  constexpr size_t kContentInfoPrefix = 19;
  return Bytes(der.begin() + kContentInfoPrefix, der.end());
}

// An EFI_SIGNATURE_LIST of X.509 certificates.
inline Bytes CertificateList(std::initializer_list<const TestKey*> keys) {
  const EFI_GUID owner = {0x11111111, 0, 0, {}};
  // One size stands for every entry, taken from the first key, so `keys` must not be empty and the
  // certificates must have equal DER lengths. Two certificates of 800 bytes give entries of 816
  // and a list of 28 + 2 * 816 = 1660 bytes.
  const size_t signature_size = 16 + (*keys.begin())->der.size();
  EFI_SIGNATURE_LIST header = {EFI_CERT_X509_GUID,
                               static_cast<UINT32>(28 + signature_size * keys.size()), 0,
                               static_cast<UINT32>(signature_size)};
  Bytes list(sizeof(header));
  std::memcpy(list.data(), &header, sizeof(header));
  for (const TestKey* key : keys) {
    list.insert(list.end(), reinterpret_cast<const uint8_t*>(&owner),
                reinterpret_cast<const uint8_t*>(&owner) + 16);
    list.insert(list.end(), key->der.begin(), key->der.end());
  }
  return list;
}

// Differing years or seconds are enough to make one timestamp later than another.
inline EFI_TIME At(UINT16 year, UINT8 second = 0) {
  EFI_TIME time = {};
  time.Year = year;
  time.Month = 1;
  time.Day = 1;
  time.Second = second;
  return time;
}

// EFI_VARIABLE_AUTHENTICATION_2 and the payload; signed by `signer`, or with an empty
// signature when it is null.
inline Bytes SignedPayload(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                           const EFI_TIME& time, const Bytes& payload, const TestKey* signer) {
  // The signature covers name, GUID, attributes, timestamp and payload in exactly this order. The
  // name goes in as UTF-16 without a terminator, so "PK" adds 4 bytes.
  Bytes content(name.size() * 2);
  std::memcpy(content.data(), name.data(), name.size() * 2);
  content.insert(content.end(), reinterpret_cast<const uint8_t*>(&guid),
                 reinterpret_cast<const uint8_t*>(&guid) + 16);
  content.insert(content.end(), reinterpret_cast<const uint8_t*>(&attributes),
                 reinterpret_cast<const uint8_t*>(&attributes) + 4);
  content.insert(content.end(), reinterpret_cast<const uint8_t*>(&time),
                 reinterpret_cast<const uint8_t*>(&time) + 16);
  content.insert(content.end(), payload.begin(), payload.end());
  const Bytes signature = signer != nullptr ? SignedDataOver(*signer, content) : Bytes();
  nv::VariableAuthentication2 descriptor = {};
  descriptor.TimeStamp = time;
  // The length counts the 8-byte certificate header, the 16-byte type GUID and the signature, but
  // not the timestamp: 1200 signature bytes give 1224, and an unsigned payload gives 24. A reader
  // finds the start of the payload from it.
  descriptor.Hdr = {static_cast<UINT32>(24 + signature.size()), 0x0200, WIN_CERT_TYPE_EFI_GUID};
  descriptor.CertType = EFI_CERT_TYPE_PKCS7_GUID;
  Bytes data(sizeof(descriptor));
  std::memcpy(data.data(), &descriptor, sizeof(descriptor));
  data.insert(data.end(), signature.begin(), signature.end());
  data.insert(data.end(), payload.begin(), payload.end());
  return data;
}

}  // namespace storage_test
