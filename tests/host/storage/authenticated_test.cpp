// Authenticated variables: the secure-boot key hierarchy and its modes, private time-based
// variables bound to their key, and the signature lists that guard both.
#include <gtest/gtest.h>

#include "storage/lib/guids.h"
#include "storage/lib/openssl_verifier.h"
#include "storage/lib/variable_smi.h"
#include "tests/host/storage/fake_smram.h"
#include "tests/host/storage/signing.h"

namespace storage_test {
namespace {

// The append bit is kept apart because it belongs to a single request and is added just for the
// write that appends.
constexpr UINT32 kAuthenticated = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAppend = EFI_VARIABLE_APPEND_WRITE;
const EFI_GUID& kGlobal = EFI_GLOBAL_VARIABLE;
const EFI_GUID& kImageDb = EFI_IMAGE_SECURITY_DATABASE_GUID;

// Runs the variable service on a simulated machine with a real signature verifier. Calling Boot
// again plays a reset: what was stored stays, and the service starts over from it.
class Authenticated : public ::testing::Test {
 protected:
  void SetUp() override {
    // The verifier has to be in place before Boot, since a boot without one starts the service
    // without its authenticated layer, as the last test shows.
    machine.verifier = &verifier;
    ASSERT_TRUE(machine.Boot().has_value());
  }

  // Wraps the payload with its time and signature and stores it. The same name, GUID and
  // attributes go into the signed payload and into the call, so an append bit passed here reaches
  // both. A null signer gives an unsigned write, and an empty payload asks for a delete.
  Result<> Write(std::u16string_view name, const EFI_GUID& guid, const EFI_TIME& time,
                 const Bytes& payload, const TestKey* signer, UINT32 attributes = kAuthenticated) {
    return machine.Set(name, SignedPayload(name, guid, attributes, time, payload, signer),
                       attributes, guid);
  }

  // An absent or empty variable reads as 0xAA. The tests compare with 0 or 1, so a missing
  // variable cannot pass for a mode that is off.
  UINT8 Byte(std::u16string_view name, const EFI_GUID& guid = kGlobal) {
    auto value = machine.Get(name, guid);
    return value && !value->empty() ? (*value)[0] : 0xAA;
  }

  // Declared before the machine, so it is destroyed after the machine that points to it.
  nv::OpensslVerifier verifier;
  StorageMachine machine;
  const TestKey& platform = KeyNamed("Platform Key");
  const TestKey& exchange = KeyNamed("Key Exchange Key");
  const TestKey& stranger = KeyNamed("Stranger");
};

TEST_F(Authenticated, TheKeyHierarchyDecidesWhoMayChangeWhat) {
  // No PK is enrolled yet, which is what setup mode means.
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  EXPECT_EQ(Byte(u"SecureBoot"), 0);
  // Setup mode: KEK needs no signature, PK must sign itself.
  ASSERT_TRUE(Write(u"KEK", kGlobal, At(2020), CertificateList({&exchange}), nullptr).has_value());
  // The payload is a proper list with the platform certificate; it is refused because the signer
  // is not the key being enrolled.
  EXPECT_EQ(Write(u"PK", kGlobal, At(2020), CertificateList({&platform}), &stranger).error(),
            EFI_SECURITY_VIOLATION);
  // Enrolling PK is the one step that leaves setup mode, and the mode variables change with it,
  // without a reset.
  ASSERT_TRUE(Write(u"PK", kGlobal, At(2020), CertificateList({&platform}), &platform).has_value());
  EXPECT_EQ(Byte(u"SetupMode"), 0);
  EXPECT_EQ(Byte(u"SecureBoot"), 1);
  EXPECT_EQ(Byte(u"SecureBootEnable", nv::kSecureBootEnableGuid), 1);

  // User mode: db changes need KEK, and each must be newer than the last.
  const Bytes db = CertificateList({&stranger});
  // Unsigned first, then signed by the very key that the new list would admit. Being in the
  // payload gives a key no right to write it.
  EXPECT_EQ(Write(u"db", kImageDb, At(2021), db, nullptr).error(), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Write(u"db", kImageDb, At(2021), db, &stranger).error(), EFI_SECURITY_VIOLATION);
  ASSERT_TRUE(Write(u"db", kImageDb, At(2021), db, &exchange).has_value());
  // The same time is not enough: a replacing write has to be strictly newer than the stored time.
  EXPECT_EQ(Write(u"db", kImageDb, At(2021), db, &exchange).error(), EFI_SECURITY_VIOLATION)
      << "a replay";
  // Appending a certificate the list already holds changes nothing; the time stays the later.
  const size_t before = machine.Get(u"db", kImageDb)->size();
  // An append may carry an older time, here 2019 against the stored 2021. Were 2019 stored in its
  // place, the replacing write from 2020 below would be taken.
  ASSERT_TRUE(
      Write(u"db", kImageDb, At(2019), db, &exchange, kAuthenticated | kAppend).has_value());
  EXPECT_EQ(machine.Get(u"db", kImageDb)->size(), before);
  EXPECT_EQ(Write(u"db", kImageDb, At(2020, 59), db, &exchange).error(), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Write(u"KEK", kGlobal, At(2022), CertificateList({&exchange}), &exchange).error(),
            EFI_SECURITY_VIOLATION)
      << "KEK is PK's to change";

  // After a reset the modes must again follow from the stored PK.
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(Byte(u"SetupMode"), 0);
  EXPECT_EQ(Byte(u"SecureBoot"), 1);
  // Deleting PK, signed by PK, goes back to setup mode.
  ASSERT_TRUE(Write(u"PK", kGlobal, At(2030), {}, &platform).has_value());
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  EXPECT_EQ(Byte(u"SecureBoot"), 0);
  // The switch that enrolling PK created goes away with PK.
  EXPECT_FALSE(machine.Get(u"SecureBootEnable", nv::kSecureBootEnableGuid).has_value());
}

TEST_F(Authenticated, TheRuntimeCacheSeesTheNewModeAfterAKeyChange) {
  const auto& store = machine.service->Store();
  // The caches are plain buffers here, one the size of the flash store and one the size of the
  // volatile store.
  std::vector<uint8_t> flash(store.StoreBytesOf(nv::StoreKind::kFlash).size());
  std::vector<uint8_t> volatile_cache(nv::kVolatileStoreSize);
  UINT8 busy = 0, stale = 0, moved = 0;
  nv::CacheContext context;
  context.read_busy = &busy;
  context.stale = &stale;
  context.hob_moved = &moved;
  context.flash_cache = flash.data();
  context.volatile_cache = volatile_cache.data();
  machine.service->Cache().Configure(context, store);
  // The first flush makes the caches equal to the stores, so a difference found later comes from
  // the write below.
  ASSERT_TRUE(machine.service->Cache().Flush().has_value());
  ASSERT_TRUE(Write(u"PK", kGlobal, At(2020), CertificateList({&platform}), &platform).has_value());
  const ByteView now = store.StoreBytesOf(nv::StoreKind::kVolatile);
  // The test does not flush again: the key change itself has to carry the new volatile store into
  // the cache. The SetupMode check after it shows that the store did change.
  EXPECT_TRUE(std::equal(now.begin(), now.end(), volatile_cache.begin()));
  EXPECT_EQ(Byte(u"SetupMode"), 0);
}

TEST_F(Authenticated, APrivateVariableStaysWithTheKeyThatCreatedIt) {
  // Outside the global and image database GUIDs no enrolled key is needed. The first signer
  // becomes the owner of the name.
  ASSERT_TRUE(Write(u"Owned", kVendor, At(2020), {1, 2}, &platform).has_value());
  ASSERT_TRUE(Write(u"Owned", kVendor, At(2021), {3}, &platform).has_value());
  // The time is newer than the stored 2021, so the refusal can come from the key alone.
  EXPECT_EQ(Write(u"Owned", kVendor, At(2022), {4}, &stranger).error(), EFI_SECURITY_VIOLATION);
  // An unsigned delete would let anyone take the name over under another key.
  EXPECT_EQ(Write(u"Owned", kVendor, At(2022), {}, nullptr).error(), EFI_SECURITY_VIOLATION);
  // A plain delete carries no authenticated attributes and no descriptor, and fails with a
  // different status than a bad signature does.
  EXPECT_EQ(machine.Set(u"Owned", {}, 0).error(), EFI_WRITE_PROTECTED);
  // The refused writes above must have left the value of the last accepted one.
  EXPECT_EQ(machine.Get(u"Owned"), Bytes{3});
  ASSERT_TRUE(Write(u"Owned", kVendor, At(2023), {}, &platform).has_value());
  EXPECT_FALSE(machine.Get(u"Owned").has_value());
  // Deleted with its owner's signature, the name is free for another key.
  ASSERT_TRUE(Write(u"Owned", kVendor, At(2024), {5}, &stranger).has_value());
  // The new owner is remembered across a reset, while the old owner no longer has a claim.
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(Write(u"Owned", kVendor, At(2025), {6}, &platform).error(), EFI_SECURITY_VIOLATION);
}

// The certificate database comes from flash like any other variable. An entry whose sizes
// disagree ends the clean-up at start; were the clean-up to fail, the authenticated layer would
// not start and every authenticated write would be refused.
TEST_F(Authenticated, ABrokenCertificateDatabaseEntryLeavesAuthenticatedWritesWorking) {
  // The entry counts 28 + 4 * 2 + 32 + 1 = 69 bytes, and the database 4 more for its own total,
  // 73. The total is right and the entry fits inside it, so the disagreement lies in the entry
  // alone.
  const std::u16string_view gone = u"Gone";
  const UINT32 name_chars = static_cast<UINT32>(gone.size());
  const UINT32 digest_size = 32;
  // One byte more than its header, name and digest.
  const UINT32 entry_size = 28 + name_chars * 2 + digest_size + 1;
  Bytes db(sizeof(UINT32) + entry_size, 0);
  const UINT32 total = static_cast<UINT32>(db.size());
  std::memcpy(db.data(), &total, sizeof(total));
  // The entry starts at offset 4: owner GUID, entry size at 20, name length in characters at 24,
  // digest size at 28, then the name at 32.
  std::memcpy(db.data() + 4, &kVendor, sizeof(kVendor));
  std::memcpy(db.data() + 20, &entry_size, sizeof(entry_size));
  std::memcpy(db.data() + 24, &name_chars, sizeof(name_chars));
  std::memcpy(db.data() + 28, &digest_size, sizeof(digest_size));
  std::memcpy(db.data() + 32, gone.data(), gone.size() * 2);

  // The record goes straight into the store, past the checks of the service, just as if it had
  // been found in flash at start.
  nv::VariableStore& store = machine.service->Store();
  const Bytes certdb = Name(u"certdb");
  const EFI_TIME stamp = At(2020);
  nv::RecordUpdate update;
  update.name = certdb;
  update.guid = nv::kCertDbGuid;
  update.data = db;
  update.attributes = kAuthenticated;
  update.time_stamp = &stamp;
  ASSERT_TRUE(store.UpdateRecord(update, *store.Find(certdb, nv::kCertDbGuid, true)).has_value());

  // The clean-up runs during this boot and meets the broken entry.
  ASSERT_TRUE(machine.Boot().has_value());
  ASSERT_TRUE(Write(u"Owned", kVendor, At(2020), {1}, &platform).has_value());
  // A write that works is not enough: the database must also have recorded the owner, or the
  // stranger would get through.
  EXPECT_EQ(Write(u"Owned", kVendor, At(2021), {2}, &stranger).error(), EFI_SECURITY_VIOLATION);
}

TEST_F(Authenticated, CustomModeTakesUnsignedKeysAndMarksTheVendorKeysChanged) {
  EXPECT_EQ(Byte(u"VendorKeys"), 1);
  ASSERT_TRUE(machine
                  .Set(u"CustomMode", {1},
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                       nv::kCustomModeGuid)
                  .has_value());
  // In setup mode alone PK must sign itself; custom mode lifts even that.
  ASSERT_TRUE(Write(u"PK", kGlobal, At(2020), CertificateList({&platform}), nullptr).has_value());
  EXPECT_EQ(Byte(u"SetupMode"), 0);
  EXPECT_EQ(Byte(u"SecureBoot"), 1);
  EXPECT_EQ(Byte(u"VendorKeys"), 0);
  // PK is enrolled by now, so without custom mode this write would need a signature by KEK.
  ASSERT_TRUE(Write(u"db", kImageDb, At(2020), CertificateList({&stranger}), nullptr).has_value());
}

// Once outside code may run, nobody can switch custom mode on to slip in unsigned keys; the
// message that ends it is open to anyone, since it only takes away, and lasts until a reset.
TEST_F(Authenticated, CustomModeEndsForTheBootWhenOutsideCodeMayRun) {
  constexpr UINT32 kSetting = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  ASSERT_TRUE(machine.Set(u"CustomMode", {1}, kSetting, nv::kCustomModeGuid).has_value());
  // The default guard has start 0 and size 0. Its test address >= 0 then holds for any address, so
  // the request on the host's stack counts as outside SMRAM.
  FakeSmram smram;
  auto handler = *nv::VariableSmiHandler::Create(*machine.service, smram);
  // The status starts as 0x5A5A, so that EFI_SUCCESS, which is 0, can be there only if the handler
  // wrote it.
  nv::VarRequestHeader request = {nv::kVarCloseCustomMode, 0x5A5A};
  handler->Handle(&request, sizeof(request));
  EXPECT_EQ(request.ReturnStatus, EFI_SUCCESS);
  EXPECT_EQ(Byte(u"CustomMode", nv::kCustomModeGuid), 0) << "left on by the setup that set it";

  EXPECT_EQ(machine.Set(u"CustomMode", {1}, kSetting, nv::kCustomModeGuid).error(),
            EFI_WRITE_PROTECTED);
  // Deleting is refused as well as setting, so the variable stays at 0 for the rest of the boot.
  EXPECT_EQ(machine.Set(u"CustomMode", {}, 0, nv::kCustomModeGuid).error(), EFI_WRITE_PROTECTED);
  // The same unsigned PK is accepted while custom mode is on, as the test before shows.
  EXPECT_EQ(Write(u"PK", kGlobal, At(2020), CertificateList({&platform}), nullptr).error(),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  // Setup mode's own rules stand: KEK unsigned, PK signed by itself.
  ASSERT_TRUE(Write(u"KEK", kGlobal, At(2020), CertificateList({&exchange}), nullptr).has_value());
  ASSERT_TRUE(Write(u"PK", kGlobal, At(2020), CertificateList({&platform}), &platform).has_value());
  EXPECT_EQ(Write(u"db", kImageDb, At(2021), CertificateList({&stranger}), nullptr).error(),
            EFI_SECURITY_VIOLATION);

  // A reset lifts the ban, and the unsigned db write that was refused above goes through.
  ASSERT_TRUE(machine.Boot().has_value());
  ASSERT_TRUE(machine.Set(u"CustomMode", {1}, kSetting, nv::kCustomModeGuid).has_value());
  ASSERT_TRUE(Write(u"db", kImageDb, At(2021), CertificateList({&stranger}), nullptr).has_value());
}

// Custom mode is switched on so that the missing signature is no reason to refuse. What is left to
// fail is the check of the list, which answers EFI_INVALID_PARAMETER and not
// EFI_SECURITY_VIOLATION.
TEST_F(Authenticated, MalformedSignatureListsAreRefused) {
  ASSERT_TRUE(machine
                  .Set(u"CustomMode", {1},
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                       nv::kCustomModeGuid)
                  .has_value());
  const Bytes good = CertificateList({&stranger});
  struct Case {
    const char* what;
    Bytes (*make)(const Bytes&);
  };
  // A list opens with a 28-byte head: type GUID, list size at 16, header size at 20 and signature
  // size at 24, all little-endian. Signatures follow, with a 16-byte owner before the data. Cut at
  // 20 bytes, the first case keeps the type and list size but loses the rest.
  const Case cases[] = {
      {"a head cut short",
       [](const Bytes& list) { return Bytes(list.begin(), list.begin() + 20); }},
      {"a list size below its head",
       [](const Bytes& list) {
         Bytes bad = list;
         // A list of 10 bytes could not even hold its own 28-byte head.
         bad[16] = 10, bad[17] = bad[18] = bad[19] = 0;
         return bad;
       }},
      {"a signature size of 0",
       [](const Bytes& list) {
         Bytes bad = list;
         // The number of signatures comes from a division by this field, so 0 has to be caught
         // before it.
         std::fill(bad.begin() + 24, bad.begin() + 28, 0);
         return bad;
       }},
      {"a signature size of just the owner",
       [](const Bytes& list) {
         Bytes bad = list;
         // Sixteen bytes hold the owner GUID and leave nothing for a certificate.
         bad[24] = 16, bad[25] = bad[26] = bad[27] = 0;
         return bad;
       }},
      {"a certificate that is not one",
       [](const Bytes& list) {
         Bytes bad = list;
         // The certificate starts at 28 + 16 = 44. The size fields before it stay right, so the
         // contents have to be parsed to find the damage.
         std::fill(bad.begin() + 44, bad.end(), 0x30);
         return bad;
       }},
      {"bytes after the last list",
       [](const Bytes& list) {
         Bytes bad = list;
         // The list size does not count this byte, and one byte is too short to open another list.
         bad.push_back(0);
         return bad;
       }},
      {"a hash of the wrong size",
       [](const Bytes&) {
         // The sizes agree with each other, 28 + 40 = 68, but 40 less the owner leaves 24 bytes
         // where a SHA-256 hash needs 32.
         EFI_SIGNATURE_LIST header = {EFI_CERT_SHA256_GUID, 28 + 40, 0, 40};
         Bytes bad(68, 0);
         std::memcpy(bad.data(), &header, sizeof(header));
         return bad;
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(u"db", kImageDb, At(2020), c.make(good), nullptr).error(),
              EFI_INVALID_PARAMETER)
        << c.what;
  }
  // Both certificates are good by themselves; the count is what is refused.
  EXPECT_EQ(
      Write(u"PK", kGlobal, At(2020), CertificateList({&platform, &stranger}), nullptr).error(),
      EFI_INVALID_PARAMETER)
      << "PK holds one key";
  // The undamaged list passes under the same conditions, which shows that the refusals above came
  // from the damage.
  EXPECT_TRUE(Write(u"db", kImageDb, At(2020), good, nullptr).has_value());
}

TEST_F(Authenticated, TheFrontDoorChecksTheDescriptorFirst) {
  EXPECT_EQ(machine
                .Set(u"X", {1},
                     kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                         EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)
                .error(),
            EFI_UNSUPPORTED);
  // The shortest descriptor is a 16-byte time and a 24-byte certificate header, 40 bytes in all,
  // so 39 is one too few.
  EXPECT_EQ(machine.Set(u"X", Bytes(39), kAuthenticated).error(), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(
      machine
          .Set(u"X", {1}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS)
          .error(),
      EFI_UNSUPPORTED);
}

TEST_F(Authenticated, WithoutTheLayerNothingChangesAGuardedVariable) {
  ASSERT_TRUE(Write(u"PK", kGlobal, At(2020), CertificateList({&platform}), &platform).has_value());
  // The verifier is looked at when the machine boots, so it is taken away before the reset.
  machine.verifier = nullptr;
  ASSERT_TRUE(machine.Boot().has_value());
  // Nothing can check a signature now, and a guarded variable is then kept as it is instead of
  // being treated like a plain one.
  EXPECT_EQ(machine.Set(u"PK", {}, 0, kGlobal).error(), EFI_WRITE_PROTECTED);
  EXPECT_TRUE(machine.Get(u"PK", kGlobal).has_value());
}

}  // namespace
}  // namespace storage_test
