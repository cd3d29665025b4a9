// The image check of Secure Boot over real signatures: images signed by osslsigncode with keys
// openssl makes, judged against db and dbx as the enrolment form writes them.
#include "ui/secure_boot/lib/image_policy.h"

#include <gtest/gtest.h>

#include <cctype>

#include "storage/lib/openssl_verifier.h"
#include "tests/host/secure_boot/signed_images.h"
#include "ui/secure_boot/lib/authenticode_image.h"

namespace secure_boot_test {
namespace {

// The order of the members matters, since they are initialised from top to bottom: the workshop
// makes the keys, and signed_image needs both the key named "trusted" and the finished image.
// MakeKey returns the certificate; Sign finds the key by its name.
struct Keys {
  Workshop workshop;
  Bytes trusted = workshop.MakeKey("trusted");
  Bytes stranger = workshop.MakeKey("stranger");
  Bytes image = MakePeImage();
  Bytes signed_image = workshop.Sign(image, "trusted");
};

// Built at the first call and shared by the tests of this program, so keys are made and the image
// signed once. Tests that need a changed file must change a copy.
Keys& SharedKeys() {
  static Keys keys;
  return keys;
}

// Hashes the parts that ReadAuthenticodeImage picks, in their order, as one message. The tests use
// it both to check against the signing tool and to make entries for db and dbx.
Bytes HashOf(const Bytes& file) {
  auto image = secure_boot::ReadAuthenticodeImage(file);
  EXPECT_TRUE(image.has_value());
  image_verifier::OpensslImageDigest digest;
  uint8_t hash[nv::kSha256Size];
  EXPECT_TRUE(digest.Sha256(std::span(image->hashed.begin(), image->hashed.size()), hash));
  return Bytes(hash, hash + sizeof(hash));
}

// Makes the data of an EFI_CERT_X509_SHA256_GUID entry: the SHA-256 of the certificate's
// to-be-signed part, not of the whole certificate, then 16 bytes of time, 32 + 16 = 48 in all.
Bytes TbsHashOf(const Bytes& certificate) {
  const auto tbs = nv::FirstElementOfSequence(certificate);
  EXPECT_TRUE(tbs.has_value());
  nv::OpensslVerifier verifier;
  uint8_t hash[nv::kSha256Size];
  EXPECT_TRUE(verifier.Sha256(*tbs, hash));
  Bytes entry(hash, hash + sizeof(hash));
  entry.resize(entry.size() + 16, 0);  // the time of revocation
  return entry;
}

// Two lower-case digits for each byte, high half first: 0xAB gives "ab".
std::string Hex(const Bytes& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Makes a new verifier, digest and policy for each call, so no case can lean on what an earlier
// one left behind. Mind the order of the arguments: db before dbx.
EFI_STATUS Judge(const Bytes& file, const Bytes& db, const Bytes& dbx) {
  nv::OpensslVerifier verifier;
  image_verifier::OpensslImageDigest digest;
  image_verifier::ImagePolicy policy(verifier, digest);
  return StatusOf(policy.Check(file, db, dbx));
}

TEST(ImagePolicy, TheHashIsTheOneASigningToolComputes) {
  Keys& keys = SharedKeys();
  std::string outside = keys.workshop.OutsideDigest(keys.signed_image);
  // The tool's digits may be in either case, while Hex writes lower case. The cast to unsigned
  // char is needed because tolower is undefined for negative values other than EOF.
  for (char& c : outside) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Hex(HashOf(keys.signed_image)), outside);
  // Signing adds the certificate table, which the hash leaves out.
  EXPECT_EQ(HashOf(keys.signed_image), HashOf(keys.image));
}

TEST(ImagePolicy, StartsOnlyWhatDbAllowsAndDbxDoesNotRevoke) {
  Keys& keys = SharedKeys();
  Bytes altered = keys.signed_image;
  // Flips one bit 16 bytes past the headers, in the section's data. The headers still parse and
  // the certificate table is untouched, so what no longer fits is the hash the signature covers.
  altered[kFileAlignment + 16] ^= 1;
  const Bytes by_stranger = keys.workshop.Sign(keys.image, "stranger");
  const Bytes by_sha384 = keys.workshop.Sign(keys.image, "trusted", "sha384");
  const Bytes other_image = MakePeImage(IMAGE_NUMBEROF_DIRECTORY_ENTRIES, 0xCC);

  const Bytes db_cert = SignatureList(EFI_CERT_X509_GUID, {keys.trusted});
  // Taken from the unsigned image, yet it also matches the signed one, because both have the same
  // Authenticode hash.
  const Bytes db_hash = SignatureList(EFI_CERT_SHA256_GUID, {HashOf(keys.image)});
  // The stranger's certificate comes first, so a check that gave up after the first certificate
  // would refuse an image it should start.
  const Bytes db_both = Concatenated({SignatureList(EFI_CERT_X509_GUID, {keys.stranger}), db_cert});
  const Bytes dbx_cert = SignatureList(EFI_CERT_X509_GUID, {keys.trusted});
  const Bytes dbx_hash = SignatureList(EFI_CERT_SHA256_GUID, {HashOf(keys.image)});
  const Bytes dbx_tbs = SignatureList(EFI_CERT_X509_SHA256_GUID, {TbsHashOf(keys.trusted)});
  const Bytes dbx_other = SignatureList(EFI_CERT_SHA256_GUID, {HashOf(other_image)});
  const Bytes none;
  Bytes dbx_damaged = dbx_other;
  // One byte short, the list claims more than dbx holds. Its one entry is for another image, so
  // the refusal in that case comes from the damage and not from a match.
  dbx_damaged.pop_back();

  // The cases hold references, so the byte strings must be named objects that outlive the loop.
  // Every refusal is expected as EFI_SECURITY_VIOLATION, also for an unreadable dbx or for a file
  // that is no PE image, here a signature list.
  const struct {
    const char* what;
    const Bytes& file;
    const Bytes& db;
    const Bytes& dbx;
    EFI_STATUS expected;
  } kCases[] = {
      {"signed by a certificate in db", keys.signed_image, db_cert, none, EFI_SUCCESS},
      {"signed, its certificate second in db", keys.signed_image, db_both, dbx_other, EFI_SUCCESS},
      {"unsigned, its hash in db", keys.image, db_hash, none, EFI_SUCCESS},
      {"signed, its hash in db", keys.signed_image, db_hash, none, EFI_SUCCESS},
      {"unsigned", keys.image, db_cert, none, EFI_SECURITY_VIOLATION},
      {"altered after signing", altered, db_cert, none, EFI_SECURITY_VIOLATION},
      {"signed by a key not in db", by_stranger, db_cert, none, EFI_SECURITY_VIOLATION},
      {"signed with a SHA-384 digest", by_sha384, db_cert, none, EFI_SECURITY_VIOLATION},
      {"its certificate in dbx", keys.signed_image, db_cert, dbx_cert, EFI_SECURITY_VIOLATION},
      {"its hash in dbx", keys.signed_image, db_cert, dbx_hash, EFI_SECURITY_VIOLATION},
      {"its hash in db and dbx", keys.image, db_hash, dbx_hash, EFI_SECURITY_VIOLATION},
      {"its certificate's hash in dbx", keys.signed_image, db_cert, dbx_tbs,
       EFI_SECURITY_VIOLATION},
      {"dbx damaged", keys.signed_image, db_cert, dbx_damaged, EFI_SECURITY_VIOLATION},
      {"no db", keys.signed_image, none, none, EFI_SECURITY_VIOLATION},
      {"no image at all", db_cert, db_cert, none, EFI_SECURITY_VIOLATION},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Judge(c.file, c.db, c.dbx), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace secure_boot_test
