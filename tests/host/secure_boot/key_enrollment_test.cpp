// Enrolment and deletion as KeyEnrollPanel does them, against the real authenticated-variable
// service on a simulated flash: every key database filled from files made by openssl and
// osslsigncode, the platform's modes as the service derives them, what survives a restart, and
// files that must change nothing. Then the image check, over the crypto service as the firmware
// reaches the library, judges images against what was enrolled.
#include "ui/secure_boot/key_enrollment.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>

#include "storage/lib/crypto_service.h"
#include "storage/lib/guids.h"
#include "storage/lib/openssl_verifier.h"
#include "tests/host/secure_boot/key_fixtures.h"
#include "tests/host/secure_boot/signed_images.h"
#include "ui/secure_boot/lib/authenticode_image.h"
#include "ui/secure_boot/lib/image_policy.h"

namespace secure_boot_test {
namespace {

using key_enroll::DbxFormat;
using key_enroll::KeyEnrollment;

// The owner given to the enrolments of KEK, db, dbx and dbt entries. The platform key takes no
// owner argument and is stored under the global variable GUID instead.
constexpr EFI_GUID kOwner = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
// A variable is found by its name together with its GUID. PK, KEK, SetupMode and SecureBoot are
// read under this one, db, dbx and dbt under the one below; the right name with the wrong GUID
// reads as a missing variable.
const EFI_GUID& kGlobal = EFI_GLOBAL_VARIABLE;
const EFI_GUID& kImageDb = EFI_IMAGE_SECURITY_DATABASE_GUID;

class Enrollment : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test works on a machine that did
  // not boot.
  void SetUp() override {
    machine.verifier = &verifier;
    ASSERT_TRUE(machine.Boot().has_value());
  }

  // A variable that is missing or not exactly one byte long reads as 0xAA. That is neither 0 nor
  // 1, the values the tests compare with, so an absent SetupMode cannot pass for a cleared one.
  UINT8 Byte(std::u16string_view name, const EFI_GUID& guid = kGlobal) {
    const auto value = machine.Get(name, guid);
    return value && value->size() == 1 ? (*value)[0] : 0xAA;
  }
  // The views returned refer to the bytes held in stored_, which the next call replaces. Finish
  // with the entries of one variable before asking for another. A missing variable reads as no
  // bytes and gives an empty vector; bytes that do not parse also give an empty vector, but fail
  // the test.
  std::vector<SignatureListView> Lists(const char16_t* name, const EFI_GUID& guid) {
    stored_ = machine.Get(name, guid).value_or(Bytes{});
    auto lists = ReadSignatureListViews(stored_);
    EXPECT_TRUE(lists.has_value());
    return lists ? std::vector<SignatureListView>(lists->begin(), lists->end())
                 : std::vector<SignatureListView>{};
  }
  Result<> EnrollPlatformKey() { return enrollment.EnrollPk({u"PK.der", SharedFiles().platform}); }

  nv::OpensslVerifier verifier;
  nv::OpensslDigester digester;
  // Members are constructed in the order they are declared: the machine has to come before
  // variables, and variables and digester before enrollment, which is built on both.
  storage_test::StorageMachine machine;
  ServiceVariables variables{machine};
  KeyEnrollment enrollment{variables, digester};
  Bytes stored_;
};

TEST_F(Enrollment, EveryDatabaseIsFilledFromFilesAndKeptOverARestart) {
  Files& files = SharedFiles();
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  // Enrolling the platform key ends setup mode and turns Secure Boot on, hence 1 becomes 0 for
  // SetupMode and SecureBoot reads 1 without a restart in between.
  ASSERT_TRUE(EnrollPlatformKey());
  EXPECT_EQ(Byte(u"SetupMode"), 0);
  EXPECT_EQ(Byte(u"SecureBoot"), 1);

  ASSERT_TRUE(enrollment.EnrollKek({u"KEK.cer", files.exchange}, kOwner));
  ASSERT_TRUE(enrollment.EnrollKek({u"KEK.pbk", RsaKeyFile(2048)}, kOwner));
  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"db.crt", files.signer}, kOwner));
  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"loader.efi", files.image}, kOwner));
  ASSERT_TRUE(enrollment.AddToDatabase(u"dbt", {u"stamp.der", files.timestamp}, kOwner));
  // The date given here must come back from the stored entry. The two digests of the revoked
  // certificate pass nullptr instead, and their entry is expected to hold a zero time.
  EFI_TIME revoked_at = {};
  revoked_at.Year = 2025;
  revoked_at.Month = 6;
  revoked_at.Day = 1;
  ASSERT_TRUE(enrollment.EnrollDbxDigest({u"old.der", files.exchange}, kOwner, DbxFormat::kSha256,
                                         &revoked_at));
  ASSERT_TRUE(
      enrollment.EnrollDbxDigest({u"bad.der", files.revoked}, kOwner, DbxFormat::kSha256, nullptr));
  ASSERT_TRUE(
      enrollment.EnrollDbxDigest({u"bad.der", files.revoked}, kOwner, DbxFormat::kSha512, nullptr));

  // The first write of a database creates it, the others append.
  std::map<std::u16string, std::vector<UINT32>> attributes;
  // The writes are recorded in order as name and attributes. Those of CustomMode come from
  // entering custom mode around the real work and would only blur the counts per database.
  for (const auto& [name, value] : variables.writes) {
    if (name != u"CustomMode") attributes[name].push_back(value);
  }
  // 0x67 is 0x27 with the append attribute 0x40 added, so the second key is sent alone and the
  // service joins it to what is stored.
  EXPECT_EQ(attributes[u"KEK"], (std::vector<UINT32>{0x27, 0x67}));
  EXPECT_EQ(attributes[u"db"], (std::vector<UINT32>{0x27, 0x67}));
  // Digests for dbx do not append. A second SHA-256 digest has to go into the list that already
  // holds the first, and appended bytes would form a list of their own, so the whole variable is
  // written anew all three times.
  EXPECT_EQ(attributes[u"dbx"], (std::vector<UINT32>{0x27, 0x27, 0x27}));

  // From here on the values are read after a second boot of the same machine, so they must have
  // come back from its flash.
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(Byte(u"SecureBoot"), 1);
  const auto pk = Lists(u"PK", kGlobal);
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(pk[0].header.SignatureType, EFI_CERT_X509_GUID);
  // An entry starts with the 16-byte owner and its data follows, which is why the certificate is
  // compared from offset 16.
  EXPECT_EQ(LoadFrom<EFI_GUID>(pk[0].Entry(0), 0), kGlobal);
  EXPECT_EQ(Bytes(pk[0].Entry(0).begin() + 16, pk[0].Entry(0).end()), files.platform);

  const auto kek = Lists(u"KEK", kGlobal);
  ASSERT_EQ(kek.size(), 2u);
  EXPECT_EQ(kek[1].header.SignatureType, EFI_CERT_RSA2048_GUID);
  // 28 bytes of list header, 16 of owner and 256 of modulus for a 2048-bit key make 300.
  EXPECT_EQ(kek[1].header.SignatureListSize, 300u);

  // The image's entry is its Authenticode hash as the signing tool computes it.
  const auto db = Lists(u"db", kImageDb);
  ASSERT_EQ(db.size(), 2u);
  EXPECT_EQ(db[1].header.SignatureType, EFI_CERT_SHA256_GUID);
  // 28 bytes of list header, 16 of owner and 32 of SHA-256 digest make 76.
  EXPECT_EQ(db[1].header.SignatureListSize, 76u);
  EXPECT_EQ(Hex(db[1].Entry(0).subspan(16)), files.image_digest);

  // The two SHA-256 digests share one list, the SHA-512 one has its own.
  const auto dbx = Lists(u"dbx", kImageDb);
  ASSERT_EQ(dbx.size(), 2u);
  EXPECT_EQ(dbx[0].header.SignatureType, EFI_CERT_X509_SHA256_GUID);
  ASSERT_EQ(dbx[0].EntryCount(), 2u);
  // Owner, digest and revocation time: 16 + 32 + 16 = 64 bytes. The time therefore starts at 16 +
  // 32 = 48, the offset read below. The entries keep the order of enrolment, so the dated one is
  // first.
  EXPECT_EQ(dbx[0].header.SignatureSize, 16u + 32 + 16);
  EXPECT_EQ(LoadFrom<EFI_TIME>(dbx[0].Entry(0), 48).Year, 2025);
  EXPECT_EQ(LoadFrom<EFI_TIME>(dbx[0].Entry(1), 48).Year, 0);
  EXPECT_EQ(dbx[1].header.SignatureType, EFI_CERT_X509_SHA512_GUID);
  EXPECT_EQ(Lists(u"dbt", kImageDb).size(), 1u);
}

// The revoked certificate stays in dbx whole as list 0 throughout. The signer's digest is added as
// list 1 in each round and taken out again, so a match can come only from the format under test.
TEST_F(Enrollment, TheSameCertificateInDbxIsFoundWholeOrByEachDigest) {
  Files& files = SharedFiles();
  ASSERT_TRUE(EnrollPlatformKey());
  EXPECT_FALSE(*enrollment.CertificateInDbx(files.revoked));
  ASSERT_TRUE(enrollment.AddToDatabase(u"dbx", {u"bad.der", files.revoked}, kOwner));
  EXPECT_TRUE(*enrollment.CertificateInDbx(files.revoked));
  for (const DbxFormat format : {DbxFormat::kSha256, DbxFormat::kSha384, DbxFormat::kSha512}) {
    // Also shows that the digest of the previous round is really gone, since a leftover would be
    // found here.
    EXPECT_FALSE(*enrollment.CertificateInDbx(files.signer));
    ASSERT_TRUE(enrollment.EnrollDbxDigest({u"s.der", files.signer}, kOwner, format, nullptr));
    EXPECT_TRUE(*enrollment.CertificateInDbx(files.signer)) << static_cast<int>(format);
    // Deleting all data of a list needs no per-entry flags, so the last argument is empty. Index 1
    // is the digest's list, behind the whole certificate.
    ASSERT_TRUE(enrollment.DeleteListData(u"dbx", kImageDb,
                                          secure_boot::ListDeletion::kAllDataOfList, 1, {}));
  }
}

TEST_F(Enrollment, WrongOrDamagedFilesChangeNothing) {
  Files& files = SharedFiles();
  ASSERT_TRUE(EnrollPlatformKey());
  ASSERT_TRUE(enrollment.EnrollKek({u"KEK.der", files.exchange}, kOwner));
  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"db.der", files.signer}, kOwner));
  Bytes damaged = files.exchange;
  damaged.resize(damaged.size() / 2);
  Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  Bytes short_key = RsaKeyFile(2048);
  short_key.resize(100);
  const Bytes broken_certificate = {0x30, 0x82, 0x7F};
  // A valid certificate behind a time-based authentication header: dbt takes the bare certificate
  // in the test above, so the refusal below is due to the wrapping.
  const auto auth_file = secure_boot::WithTimeBasedHeader(EFI_TIME{}, files.signer);
  ASSERT_TRUE(auth_file.has_value());
  const Bytes authenticated(auth_file->View().begin(), auth_file->View().end());

  struct Case {
    const char* what;
    std::function<Result<>()> attempt;
    EFI_STATUS expected;
  };
  // The expected status tells where a file is turned away. A name that does not fit gives
  // EFI_INVALID_PARAMETER, even over a good certificate, while contents of no usable kind give
  // EFI_UNSUPPORTED. The lambdas hold references to the locals above and run later, in the loop.
  const Case cases[] = {
      {"PK from a .pem", [&] { return enrollment.EnrollPk({u"PK.pem", files.platform}); },
       EFI_INVALID_PARAMETER},
      {"PK name of four characters", [&] { return enrollment.EnrollPk({u".der", files.platform}); },
       EFI_INVALID_PARAMETER},
      {"damaged PK", [&] { return enrollment.EnrollPk({u"PK.der", damaged}); },
       EFI_INVALID_PARAMETER},
      {"KEK from a .pem", [&] { return enrollment.EnrollKek({u"x.pem", files.exchange}, kOwner); },
       EFI_INVALID_PARAMETER},
      {"damaged KEK", [&] { return enrollment.EnrollKek({u"x.der", damaged}, kOwner); },
       EFI_INVALID_PARAMETER},
      {"2056-bit key", [&] { return enrollment.EnrollKek({u"k.pbk", RsaKeyFile(2056)}, kOwner); },
       EFI_UNSUPPORTED},
      {"short key file", [&] { return enrollment.EnrollKek({u"k.pbk", short_key}, kOwner); },
       EFI_UNSUPPORTED},
      {"text file for db",
       [&] { return enrollment.AddToDatabase(u"db", {u"notes.txt", text}, kOwner); },
       EFI_UNSUPPORTED},
      {"SHA-384 signed image",
       [&] { return enrollment.AddToDatabase(u"db", {u"a.efi", files.sha384_image}, kOwner); },
       EFI_UNSUPPORTED},
      {"image for dbt",
       [&] { return enrollment.AddToDatabase(u"dbt", {u"a.efi", files.image}, kOwner); },
       EFI_UNSUPPORTED},
      {"authenticated file for dbt",
       [&] { return enrollment.AddToDatabase(u"dbt", {u"a.auth", authenticated}, kOwner); },
       EFI_UNSUPPORTED},
      {"dbx digest of a .pem",
       [&] {
         return enrollment.EnrollDbxDigest({u"a.pem", files.signer}, kOwner, DbxFormat::kSha256,
                                           nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"dbx digest of a damaged certificate",
       [&] {
         // The .der name passes, so it is the certificate itself that fails, with another status
         // than the .pem case before it.
         return enrollment.EnrollDbxDigest({u"a.der", broken_certificate}, kOwner,
                                           DbxFormat::kSha256, nullptr);
       },
       EFI_UNSUPPORTED},
  };
  // Optionals keep a missing variable apart from an empty one. Nothing has been put into dbx or
  // dbt at this point, so an attempt that merely created one of them would show as a change.
  const auto snapshot = [&] {
    return std::vector<std::optional<Bytes>>{
        machine.Get(u"PK", kGlobal), machine.Get(u"KEK", kGlobal), machine.Get(u"db", kImageDb),
        machine.Get(u"dbx", kImageDb), machine.Get(u"dbt", kImageDb)};
  };
  const auto before = snapshot();
  for (const Case& each : cases) {
    const auto result = each.attempt();
    // Stops at the first attempt that succeeds: there would be no error to read, and the databases
    // would no longer match the snapshot for the cases after it.
    ASSERT_FALSE(result.has_value()) << each.what;
    // The label selects the check. "damaged PK" and "damaged KEK" need only fail, and their
    // expected status is not compared; "dbx digest of a damaged certificate" starts differently
    // and is held to its exact status. Keep this in mind when renaming a case.
    if (std::string(each.what).starts_with("damaged")) {
      // The variable service refuses what is no certificate.
      EXPECT_NE(result.error(), EFI_SUCCESS) << each.what;
    } else {
      EXPECT_EQ(result.error(), each.expected) << each.what;
    }
    EXPECT_EQ(snapshot(), before) << each.what;
  }
}

TEST_F(Enrollment, DeletionsRemoveEntriesListsAndThePlatformKey) {
  Files& files = SharedFiles();
  ASSERT_TRUE(EnrollPlatformKey());
  ASSERT_TRUE(enrollment.EnrollKek({u"a.der", files.exchange}, kOwner));
  ASSERT_TRUE(enrollment.EnrollKek({u"b.der", files.signer}, kOwner));
  // The two certificates sit in lists of their own, so removing entry 0 removes its list as well,
  // and the signer's certificate moves up to index 0.
  ASSERT_TRUE(enrollment.DeleteEntry(u"KEK", kGlobal, 0));
  auto kek = Lists(u"KEK", kGlobal);
  ASSERT_EQ(kek.size(), 1u);
  EXPECT_EQ(Bytes(kek[0].Entry(0).begin() + 16, kek[0].Entry(0).end()), files.signer);
  // An index past the entries writes nothing.
  const size_t writes = variables.writes.size();
  // Custom mode is entered before the index is looked up, so exactly one write is added, that of
  // CustomMode, and KEK is not rewritten. The call still succeeds.
  ASSERT_TRUE(enrollment.DeleteEntry(u"KEK", kGlobal, 5));
  EXPECT_EQ(variables.writes.back().first, u"CustomMode");
  EXPECT_EQ(variables.writes.size(), writes + 1);
  ASSERT_TRUE(enrollment.DeleteEntry(u"KEK", kGlobal, 0));
  EXPECT_TRUE(Lists(u"KEK", kGlobal).empty());

  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"a.der", files.exchange}, kOwner));
  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"b.efi", files.image}, kOwner));
  // One flag for each entry of list 0, which holds just the certificate. With its only entry
  // checked the list disappears, and the image's hash list takes its place at index 0.
  const bool all[] = {true};
  ASSERT_TRUE(
      enrollment.DeleteListData(u"db", kImageDb, secure_boot::ListDeletion::kCheckedData, 0, all));
  const auto db = Lists(u"db", kImageDb);
  ASSERT_EQ(db.size(), 1u);
  EXPECT_EQ(db[0].header.SignatureType, EFI_CERT_SHA256_GUID);

  ASSERT_TRUE(enrollment.DeletePk());
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  EXPECT_EQ(Byte(u"SecureBoot"), 0);
  EXPECT_FALSE(machine.Get(u"PK", kGlobal).has_value());
  ASSERT_TRUE(enrollment.DeletePk()) << "no platform key is left alone";
}

// The image check on the enrolled databases, with the library reached through the crypto
// service's protocol as the firmware reaches it.
TEST_F(Enrollment, EnrolledKeysDecideWhichImagesStart) {
  Files& files = SharedFiles();
  OpensslNamesForTest names;
  // The client calls through the server's protocol, and the policy through the client, so the
  // server is declared first and destroyed last.
  nv::CryptoServiceServer server(verifier, digester, names);
  nv::CryptoServiceClient client(server.Protocol());
  image_verifier::DigesterImageDigest image_digest(client);
  image_verifier::ImagePolicy policy(client, image_digest);

  ASSERT_TRUE(EnrollPlatformKey());
  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"db.der", files.signer}, kOwner));
  // The same certificate goes into db and dbx, so the refusal of the image it signed shows that
  // dbx outweighs db.
  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"db.der", files.revoked}, kOwner));
  ASSERT_TRUE(enrollment.AddToDatabase(u"dbx", {u"dbx.der", files.revoked}, kOwner));
  const Bytes db = machine.Get(u"db", kImageDb).value();
  const Bytes dbx = machine.Get(u"dbx", kImageDb).value();
  // One byte is inverted after signing, so the image no longer has the digest its signature
  // covers, although the signer is still in db.
  Bytes altered = files.signed_image;
  altered[kFileAlignment + 4] ^= 0xFF;

  EXPECT_TRUE(policy.Check(files.signed_image, db, dbx).has_value());
  EXPECT_EQ(StatusOfAny(policy.Check(files.image, db, dbx)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(StatusOfAny(policy.Check(altered, db, dbx)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(StatusOfAny(policy.Check(files.revoked_image, db, dbx)), EFI_SECURITY_VIOLATION);
  // An image enrolled by its hash starts unsigned. A signed image is enrolled by the same hash.
  ASSERT_TRUE(enrollment.AddToDatabase(u"db", {u"signed.efi", files.signed_image}, kOwner));
  const auto lists = Lists(u"db", kImageDb);
  ASSERT_EQ(lists.size(), 3u);
  // The Authenticode hash leaves out the checksum, the certificate table and its directory entry.
  // The signed image thus yields the digest of the unsigned one, and enrolling the first admits
  // the second.
  EXPECT_EQ(Hex(lists[2].Entry(0).subspan(16)), files.image_digest);
  EXPECT_TRUE(policy.Check(files.image, machine.Get(u"db", kImageDb).value(), dbx).has_value());
}

TEST(CryptoService, AnswersAsTheLibraryDoes) {
  Files& files = SharedFiles();
  nv::OpensslVerifier verifier;
  nv::OpensslDigester digester;
  OpensslNamesForTest names;
  nv::CryptoServiceServer server(verifier, digester, names);
  nv::CryptoServiceClient client(server.Protocol());

  const auto image = secure_boot::ReadAuthenticodeImage(files.signed_image);
  ASSERT_TRUE(image.has_value());
  uint8_t direct[nv::kLargestDigestSize], served[nv::kLargestDigestSize];
  for (const nv::DigestKind kind : {nv::DigestKind::kMd5, nv::DigestKind::kSha256,
                                    nv::DigestKind::kSha384, nv::DigestKind::kSha512}) {
    const auto size = digester.Digest(kind, image->hashed, direct);
    ASSERT_TRUE(size.has_value());
    ASSERT_EQ(client.Digest(kind, image->hashed, served), *size);
    EXPECT_EQ(Hex(ByteView(served, *size)), Hex(ByteView(direct, *size)));
  }
  ASSERT_EQ(client.Digest(nv::DigestKind::kSha256, image->hashed, served), 32u);
  EXPECT_EQ(Hex(ByteView(served, 32)), files.image_digest);
  // A kind outside the enumerated ones must come back as an error through the protocol, not as a
  // digest of some size.
  EXPECT_FALSE(client.Digest(static_cast<nv::DigestKind>(9), image->hashed, served).has_value());

  const auto table = secure_boot::ReadCertificateTable(image->certificates);
  ASSERT_TRUE(table.has_value());
  const ByteView signed_data = (*table)[0].data;
  const auto direct_signers = verifier.GetSigners(signed_data);
  const auto served_signers = client.GetSigners(signed_data);
  ASSERT_TRUE(direct_signers.has_value());
  ASSERT_TRUE(served_signers.has_value());
  EXPECT_EQ(Hex(served_signers->chain.View()), Hex(direct_signers->chain.View()));
  EXPECT_EQ(Hex(served_signers->signer), Hex(files.signer));
  // A bare certificate is not signed data, so no signers can be read from it.
  EXPECT_FALSE(client.GetSigners(files.signer).has_value());
  EXPECT_TRUE(client.IsRsaCertificate(files.signer));
  EXPECT_FALSE(client.IsRsaCertificate(ByteView(files.signer).first(20)));

  uint8_t name[255];
  const auto length = client.SubjectCommonName(files.signer, MutableByteView(name));
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), *length), "signer");
  // A name longer than the buffer is cut to fit and the length returned is what was written: 3 of
  // the 6 characters of "signer". A failure would show as 0.
  EXPECT_EQ(client.SubjectCommonName(files.signer, MutableByteView(name).first(3)).value_or(0), 3u);
  EXPECT_EQ(StatusOfAny(client.SubjectCommonName(files.image, MutableByteView(name))),
            EFI_UNSUPPORTED);
}

// A client that finds the service at its first call: until it is found every call fails plainly,
// and once found it is asked for no more.
nv::CRYPTO_SERVICE_PROTOCOL* g_offered = nullptr;
int g_finds = 0;
// Counts the lookups, so the test can tell a client that asks again from one that remembers the
// service.
nv::CRYPTO_SERVICE_PROTOCOL* FindOffered() {
  ++g_finds;
  return g_offered;
}

TEST(CryptoService, AClientFindsTheServiceWhenItFirstNeedsIt) {
  Files& files = SharedFiles();
  nv::OpensslVerifier verifier;
  nv::OpensslDigester digester;
  OpensslNamesForTest names;
  nv::CryptoServiceServer server(verifier, digester, names);
  // The globals outlive a test, so both are set back before the client is made; a repeated run
  // would otherwise start with a service already on offer.
  g_offered = nullptr;
  g_finds = 0;
  nv::CryptoServiceClient client(FindOffered);
  EXPECT_EQ(g_finds, 0);

  uint8_t digest[nv::kSha256Size];
  uint8_t name[16];
  // Five calls give five lookups: a failed one is not remembered. Calls that return a bool have no
  // status to give and answer false, so without the service a signature counts as not verified.
  EXPECT_EQ(StatusOfAny(client.Sha256(files.image, digest)), EFI_NOT_FOUND);
  EXPECT_FALSE(client.IsRsaCertificate(files.signer));
  EXPECT_FALSE(client.VerifySignedData(files.image, files.signer, files.image));
  EXPECT_EQ(StatusOfAny(client.GetSigners(files.image)), EFI_NOT_FOUND);
  EXPECT_EQ(StatusOfAny(client.SubjectCommonName(files.signer, MutableByteView(name))),
            EFI_NOT_FOUND);
  EXPECT_EQ(g_finds, 5);

  g_offered = server.Protocol();
  // This call makes the sixth lookup and keeps what it finds; the hash after it works with the
  // count still at 6.
  EXPECT_TRUE(client.IsRsaCertificate(files.signer));
  ASSERT_TRUE(client.Sha256(files.image, digest).has_value());
  EXPECT_EQ(g_finds, 6);
}

}  // namespace
}  // namespace secure_boot_test
