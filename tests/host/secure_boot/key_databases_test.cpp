// The key databases' bytes as the enrolment form makes them: the unsigned time-based header, the
// key files it takes, and the whole databases after an entry goes in or out.
#include "ui/secure_boot/lib/key_databases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/host/secure_boot/signed_images.h"

namespace secure_boot_test {
namespace {

using namespace secure_boot;

// The owners differ in every field, so an entry given the wrong owner shows up in a byte
// comparison. They also serve as input for the text form in the last test.
constexpr EFI_GUID kOwnerA = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
constexpr EFI_GUID kOwnerB = {0xAABBCCDD, 0xEEFF, 0x0011, {1, 2, 3, 4, 5, 6, 7, 8}};
// A signature type the key databases do not know, for lists that must be carried along but not
// counted.
constexpr EFI_GUID kOtherType = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

Bytes ToBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Builds one EFI_SIGNATURE_LIST byte by byte, to compare the library's output with. It needs at
// least one entry, and all must be as long as the first, whose size goes into the header. Two
// 32-byte hashes give a signature size of 16 + 32 = 48 and a list size of 28 + 2 * 48 = 124.
Bytes List(const EFI_GUID& type, std::initializer_list<std::pair<EFI_GUID, Bytes>> entries) {
  const size_t data_size = entries.begin()->second.size();
  EFI_SIGNATURE_LIST header = {type, 0, 0, static_cast<UINT32>(sizeof(EFI_GUID) + data_size)};
  // Uses the signature size, so it has to come after the header is filled in.
  header.SignatureListSize =
      static_cast<UINT32>(sizeof(header) + entries.size() * header.SignatureSize);
  Bytes out(reinterpret_cast<const uint8_t*>(&header),
            reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
  for (const auto& [owner, data] : entries) {
    const auto* guid = reinterpret_cast<const uint8_t*>(&owner);
    out.insert(out.end(), guid, guid + sizeof(owner));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// Computes no hash: it repeats the seed byte, which makes entries easy to tell apart and lets any
// length be asked for.
Bytes Digest(uint8_t seed, size_t size) { return Bytes(size, seed); }

TEST(KeyDatabases, TheTimeBasedHeaderCarriesTheDateAndNoSignature) {
  EFI_TIME now = {};
  now.Year = 2026;
  now.Month = 12;
  now.Day = 29;
  now.Hour = 11;
  now.Minute = 59;
  now.Second = 30;
  now.Nanosecond = 123;
  now.TimeZone = 60;
  now.Daylight = 1;
  const Bytes payload = {1, 2, 3};
  const auto written = WithTimeBasedHeader(now, payload);
  ASSERT_TRUE(written.has_value());
  // 16 bytes of time, 24 of certificate header and 3 of payload.
  ASSERT_EQ(written->size(), 43u);
  const auto stamp = LoadFrom<EFI_TIME>(written->View(), 0);
  EXPECT_EQ(stamp.Year, 2026);
  EXPECT_EQ(stamp.Second, 30);
  // The fraction of a second, the time zone and the daylight flag were set above to show that they
  // come out as zero: a time-based authenticated write requires them to be.
  EXPECT_EQ(stamp.Nanosecond, 0u);
  EXPECT_EQ(stamp.TimeZone, 0);
  EXPECT_EQ(stamp.Daylight, 0);
  // The certificate's length counts its own header: 4 for the length, 2 for the revision, 2 for
  // the type and 16 for the GUID. With 24 nothing is left for signature data, so the payload
  // starts at 16 + 24 = 40.
  EXPECT_EQ(LoadFrom<UINT32>(written->View(), 16), 24u);
  EXPECT_EQ(LoadFrom<UINT16>(written->View(), 20), 0x0200);
  EXPECT_EQ(LoadFrom<UINT16>(written->View(), 22), 0x0EF1);
  EXPECT_EQ(LoadFrom<EFI_GUID>(written->View(), 24), EFI_CERT_TYPE_PKCS7_GUID);
  EXPECT_TRUE(IsAuthentication2File(written->View()));
  EXPECT_EQ(ToBytes(written->View().subspan(40)), payload);
}

TEST(KeyDatabases, AnAuthenticatedVariableFileHoldsAWholeHeader) {
  // With an empty payload the result is the bare 40-byte header, the shortest file that is still
  // accepted.
  const auto header = WithTimeBasedHeader(EFI_TIME{}, {});
  ASSERT_TRUE(header.has_value());
  const Bytes whole = ToBytes(header->View());
  EXPECT_TRUE(IsAuthentication2File(whole));
  // Shorter than its header, a file is none, whatever its first bytes are.
  EXPECT_FALSE(IsAuthentication2File(ByteView(whole).first(39)));
  EXPECT_FALSE(IsAuthentication2File(ByteView(whole).first(24)));
  Bytes other_type = whole;
  // Changes the low byte of the certificate type, so 0x0EF1 becomes 0x0E02 while the length and
  // the GUID stay right.
  other_type[22] = 0x02;
  EXPECT_FALSE(IsAuthentication2File(other_type));
  EXPECT_FALSE(IsAuthentication2File(MakePeImage()));
}

TEST(KeyDatabases, RsaKeyFilesGiveTheModulusMostSignificantByteFirst) {
  Bytes file(kRsaKeyFileSize, 0);
  // Each byte of the modulus holds its own index, so the reversal can be checked at every
  // position. In the file the modulus starts at 24, least significant byte first.
  for (size_t at = 0; at < 256; ++at) file[24 + at] = static_cast<uint8_t>(at);
  struct Case {
    UINT32 bits;
    size_t size;
    bool accepted;
  };
  // The bit count is accepted when dividing by 8 gives 256: 2055 still does, 2056 gives 257 and
  // 2047 gives 255. Bytes beyond 280 are tolerated, but at 279 the modulus is one short.
  for (const Case& each : {Case{2048, 280, true}, Case{2055, 300, true}, Case{2056, 280, false},
                           Case{2047, 280, false}, Case{2048, 279, false}}) {
    Bytes key = file;
    key.resize(each.size, 0);
    std::memcpy(key.data(), &each.bits, 4);
    const auto list = RsaKeyList(kOwnerA, key);
    ASSERT_EQ(list.has_value(), each.accepted) << each.bits << " " << each.size;
    if (!list) {
      EXPECT_EQ(list.error(), EFI_UNSUPPORTED);
      continue;
    }
    // 28 for the list header, 16 for the owner and 256 for the modulus. The last two make up the
    // signature size of 272, and the modulus begins at 28 + 16 = 44.
    ASSERT_EQ(list->size(), 300u);
    const auto header = LoadFrom<EFI_SIGNATURE_LIST>(list->View(), 0);
    EXPECT_EQ(header.SignatureType, EFI_CERT_RSA2048_GUID);
    EXPECT_EQ(header.SignatureListSize, 300u);
    EXPECT_EQ(header.SignatureSize, 272u);
    EXPECT_EQ(LoadFrom<EFI_GUID>(list->View(), 28), kOwnerA);
    // The file's byte 0 ends up last and its byte 255 first, which turns the order around.
    for (size_t at = 0; at < 256; ++at) EXPECT_EQ((*list)[44 + at], 255 - at);
  }
}

TEST(KeyDatabases, FileNamesAreTakenBySuffixExactlyAsTyped) {
  EXPECT_TRUE(HasCertificateSuffix(u"a.der"));
  EXPECT_TRUE(HasCertificateSuffix(u"key.cer"));
  EXPECT_TRUE(HasCertificateSuffix(u"x.crt"));
  // Case counts, so an upper-case ending is not taken. Neither is a bare "der", since the dot
  // belongs to the suffix.
  EXPECT_FALSE(HasCertificateSuffix(u"x.DER"));
  EXPECT_FALSE(HasCertificateSuffix(u"x.pem"));
  EXPECT_FALSE(HasCertificateSuffix(u"der"));
  EXPECT_TRUE(HasSuffix(u"k.pbk", u".pbk"));
}

TEST(KeyDatabases, TheToBeSignedPartIsTheCertificatesFirstElement) {
  Workshop workshop;
  const Bytes certificate = workshop.MakeKey("tbs");
  const auto part = CertificateToBeSigned(certificate);
  ASSERT_TRUE(part.has_value());
  // The outer SEQUENCE's header is four bytes for a certificate of this size, and so is the
  // to-be-signed part's; what follows it is the signature algorithm.
  EXPECT_EQ(part->data(), certificate.data() + 4);
  EXPECT_EQ((*part)[0], 0x30);
  // The byte right after the part is the tag of the next SEQUENCE, which shows that the part's
  // length covers its header and content exactly.
  EXPECT_EQ(certificate[4 + part->size()], 0x30);
  EXPECT_GT(part->size(), 200u);

  // Cuts inside the outer header, inside the to-be-signed part and just before the last byte. In
  // the last case the part itself is still whole, but the outer length then reaches past the
  // bytes, and that is enough to refuse.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{10}, certificate.size() - 1}) {
    EXPECT_FALSE(CertificateToBeSigned(ByteView(certificate).first(cut)).has_value()) << cut;
  }
  Bytes not_a_sequence = certificate;
  // 0x31 is the tag of a SET, so the content is intact and the outer tag alone is wrong.
  not_a_sequence[0] = 0x31;
  EXPECT_FALSE(CertificateToBeSigned(not_a_sequence).has_value());
}

TEST(KeyDatabases, AnEntryJoinsTheFirstListOfItsTypeAndSizeOrAListOfItsOwn) {
  // A whole entry as it stands in a list: 16 bytes of owner and 48 of data, so 64. That is the
  // size compared with a list's signature size when a place is sought.
  const Bytes entry_a = Join({Bytes(reinterpret_cast<const uint8_t*>(&kOwnerA),
                                    reinterpret_cast<const uint8_t*>(&kOwnerA) + 16),
                              Digest(0xAA, 48)});
  const Bytes certificate_list = List(EFI_CERT_X509_GUID, {{kOwnerB, Digest(0x30, 100)}});
  const Bytes hash_list = List(EFI_CERT_X509_SHA256_GUID, {{kOwnerB, Digest(0x11, 48)}});
  const Bytes second_hash_list = List(EFI_CERT_X509_SHA256_GUID, {{kOwnerB, Digest(0x22, 48)}});

  // Into the first list of that type, which grows by one entry; the second stays as it was.
  const Bytes database = Join({certificate_list, hash_list, second_hash_list});
  const auto joined = WithEntryOfType(database, EFI_CERT_X509_SHA256_GUID, entry_a);
  ASSERT_TRUE(joined.has_value());
  const auto lists = ReadSignatureListViews(joined->View());
  ASSERT_TRUE(lists.has_value());
  ASSERT_EQ(lists->size(), 3u);
  // The new entry goes behind the one already there, so it is found at index 1 and earlier entries
  // keep their places.
  EXPECT_EQ((*lists)[1].EntryCount(), 2u);
  EXPECT_EQ(ToBytes((*lists)[1].Entry(1)), entry_a);
  EXPECT_EQ(ToBytes((*lists)[2].whole), second_hash_list);

  // No list of that type: a new one at the end.
  const auto appended = WithEntryOfType(certificate_list, EFI_CERT_X509_SHA256_GUID, entry_a);
  ASSERT_TRUE(appended.has_value());
  const Bytes own = List(EFI_CERT_X509_SHA256_GUID, {{kOwnerA, Digest(0xAA, 48)}});
  EXPECT_EQ(ToBytes(appended->View()), Join({certificate_list, own}));

  // A list of that type whose entries are of another size is left alone.
  const Bytes odd = List(EFI_CERT_X509_SHA256_GUID, {{kOwnerB, Digest(0x11, 40)}});
  const auto beside = WithEntryOfType(odd, EFI_CERT_X509_SHA256_GUID, entry_a);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(ToBytes(beside->View()), Join({odd, own}));

  // 30 bytes hold the first list's 28-byte header but not the 144 bytes it claims, so nothing is
  // added to a database that cannot be read through.
  EXPECT_FALSE(WithEntryOfType(ByteView(database).first(30), EFI_CERT_X509_SHA256_GUID, entry_a));
}

// The index runs over the entries of known types across all lists. The two entries of the unknown
// type are skipped, so 0 and 1 are the pair and 2 is the single certificate. Taking that one out
// empties its list, and the list's header goes with it.
TEST(KeyDatabases, DeletingAnEntryCountsOnlyKnownListsAndDropsEmptiedOnes) {
  const Bytes unknown = List(kOtherType, {{kOwnerA, Digest(1, 8)}, {kOwnerA, Digest(2, 8)}});
  const Bytes pair =
      List(EFI_CERT_SHA256_GUID, {{kOwnerA, Digest(3, 32)}, {kOwnerB, Digest(4, 32)}});
  const Bytes single = List(EFI_CERT_X509_GUID, {{kOwnerB, Digest(5, 60)}});
  const Bytes database = Join({unknown, pair, single});

  struct Case {
    size_t index;
    Bytes expected;
  };
  const Case cases[] = {
      {0, Join({unknown, List(EFI_CERT_SHA256_GUID, {{kOwnerB, Digest(4, 32)}}), single})},
      {1, Join({unknown, List(EFI_CERT_SHA256_GUID, {{kOwnerA, Digest(3, 32)}}), single})},
      {2, Join({unknown, pair})},
  };
  for (const Case& each : cases) {
    // The result has two layers: the outer one says whether the database could be read, the inner
    // one whether there was an entry at that index.
    const auto result = WithoutEntry(database, each.index);
    ASSERT_TRUE(result.has_value()) << each.index;
    ASSERT_TRUE(result->has_value()) << each.index;
    EXPECT_EQ(ToBytes((*result)->View()), each.expected) << each.index;
  }
  const auto beyond = WithoutEntry(database, 3);
  ASSERT_TRUE(beyond.has_value());
  // Index 3 is one past the last counted entry. That is not an error, but there is no new database
  // to write either.
  EXPECT_FALSE(beyond->has_value());
  // Entry 0 lies well before the missing byte, yet the call fails: damage anywhere in the database
  // stops the deletion.
  EXPECT_FALSE(WithoutEntry(ByteView(database).first(database.size() - 1), 0).has_value());
}

TEST(KeyDatabases, ListDeletionsKeepEveryOtherList) {
  const Bytes first = List(EFI_CERT_X509_GUID, {{kOwnerA, Digest(1, 40)}});
  const Bytes middle =
      List(EFI_CERT_SHA256_GUID,
           {{kOwnerA, Digest(2, 32)}, {kOwnerB, Digest(3, 32)}, {kOwnerA, Digest(4, 32)}});
  const Bytes last = List(kOtherType, {{kOwnerB, Digest(5, 8)}});
  const Bytes database = Join({first, middle, last});
  const bool none[] = {false, false, false};
  const bool outer[] = {true, false, true};
  const bool all[] = {true, true, true};

  // The flags in checked match the entries of the chosen list one by one, so there are three. They
  // are spans over the arrays above, which must outlive the cases.
  struct Case {
    ListDeletion kind;
    std::span<const bool> checked;
    Bytes expected;
  };
  // The first two kinds work with no box checked, so they do not depend on the flags. Checked data
  // with none checked gives the database back unchanged; with the outer two checked the middle
  // entry stays; with all three the list goes, header included.
  const Case cases[] = {
      {ListDeletion::kAllLists, none, {}},
      {ListDeletion::kAllDataOfList, none, Join({first, last})},
      {ListDeletion::kCheckedData, none, database},
      {ListDeletion::kCheckedData, outer,
       Join({first, List(EFI_CERT_SHA256_GUID, {{kOwnerB, Digest(3, 32)}}), last})},
      {ListDeletion::kCheckedData, all, Join({first, last})},
  };
  for (const Case& each : cases) {
    // The 1 picks the middle list, counted from 0. Deleting all lists ignores it and leaves
    // nothing, not even the list of unknown type.
    const auto result = WithoutListData(database, each.kind, 1, each.checked);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(ToBytes(result->View()), each.expected) << static_cast<int>(each.kind);
  }
}

TEST(KeyDatabases, OwnersAreShownInLowerCase) {
  // 32 digits, 4 dashes and the terminating null.
  CHAR16 text[37];
  FormatOwnerGuid(kOwnerB, text);
  // The first three fields are printed as numbers with leading zeros kept, so 0x0011 gives "0011".
  // The last eight are printed as bytes in their order, two before the final dash and six after
  // it.
  EXPECT_EQ(std::u16string(text), u"aabbccdd-eeff-0011-0102-030405060708");
  FormatOwnerGuid(kOwnerA, text);
  EXPECT_EQ(std::u16string(text), u"11111111-2222-3333-4444-123456789abc");
}

}  // namespace
}  // namespace secure_boot_test
