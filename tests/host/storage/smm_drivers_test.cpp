// The SMM drivers' shells over a simulated SMM core: in any order of loading, NvramKeeper becomes
// writable once the flash block service and the fault-tolerant write are there, and a variable
// set through a communication buffer reaches the flash. A buffer in SMRAM gets no answer. With
// libcrypto, the keeper takes secure-boot keys signed by the openssl command, as a key owner
// makes them, and refuses unsigned, replayed and wrongly signed ones.
#include "storage/smm/smm_drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "storage/lib/authenticated_variables.h"
#include "storage/lib/guids.h"
#include "storage/lib/openssl_verifier.h"
#include "tests/host/storage/simulated_smm.h"
#include "tests/host/storage/storage_machine.h"
#include "uefi/pi/smm.h"

namespace storage_test {
namespace {

constexpr EFI_STATUS kUnanswered = 0x5A5A;

// A SetVariable request as the client outside SMM writes it.
Bytes SetRequest(std::u16string_view name, const Bytes& data, UINT32 attributes = kNvBsRt,
                 const EFI_GUID& guid = kVendor) {
  const Bytes name_bytes = Name(name);
  const nv::VarRequestHeader header = {nv::kVarSetVariable, kUnanswered};
  const nv::VarAccessPayload payload = {guid, data.size(), name_bytes.size(), attributes};
  Bytes request(sizeof(header) + sizeof(payload));
  std::memcpy(request.data(), &header, sizeof(header));
  std::memcpy(request.data() + sizeof(header), &payload, sizeof(payload));
  request.insert(request.end(), name_bytes.begin(), name_bytes.end());
  request.insert(request.end(), data.begin(), data.end());
  return request;
}

EFI_STATUS Answer(const uint8_t* request) {
  return LoadFrom<nv::VarRequestHeader>(ByteView(request, sizeof(nv::VarRequestHeader)))
      .ReturnStatus;
}

enum class Driver { kBank, kScribe, kKeeper };

class SmmDrivers : public ::testing::TestWithParam<std::array<Driver, 3>> {};

// The three drivers, started in `order` over the machine's flash. The keeper copies the flash
// as it is mapped when it starts, and takes what the early phase left in `hobs`.
struct SmmStart {
  SmmStart(const std::array<Driver, 3>& order, StorageMachine& machine, ByteView hobs = {}) {
    for (const Driver driver : order) {
      switch (driver) {
        case Driver::kBank:
          bank = *nv::StorageBankGuard::Start(smm, machine.flash);
          break;
        case Driver::kScribe:
          scribe = *nv::CrashSafeScribe::Start(smm);
          break;
        case Driver::kKeeper: {
          const ByteView flash = machine.flash.bytes();
          nv::ServiceSetup setup;
          setup.region = flash.first(nv::kVariableRegionSize);
          setup.spare = flash.subspan(nv::kSpareOffset, nv::kSpareSize);
          auto started = nv::NvramKeeper::Start(smm, setup, hobs);
          EXPECT_TRUE(started.has_value()) << "the store read as corrupt";
          if (started.has_value()) keeper = std::move(*started);
          EXPECT_TRUE(smm.Announced(nv::kSmmVarServiceGuid));
          break;
        }
      }
    }
  }
  ~SmmStart() {
    keeper.Reset();
    scribe.Reset();
    bank.Reset();
  }

  SimulatedSmm smm;
  Owned<nv::StorageBankGuard> bank;
  Owned<nv::CrashSafeScribe> scribe;
  Owned<nv::NvramKeeper> keeper;
};

TEST_P(SmmDrivers, InAnyOrderTheKeeperWritesToFlash) {
  StorageMachine machine;
  std::optional<SmmStart> drivers(std::in_place, GetParam(), machine);
  SimulatedSmm& smm = drivers->smm;
  ASSERT_NE(drivers->keeper.get(), nullptr);
  Owned<nv::NvramKeeper>& keeper = drivers->keeper;
  ASSERT_TRUE(keeper->Writable());
  EXPECT_TRUE(smm.Announced(nv::kSmmSafeWriteGuid));
  EXPECT_TRUE(smm.Announced(nv::kVarWriteReadyGuid));

  Bytes request = SetRequest(u"Kept", {4, 5, 6});
  smm.Communicate(nv::kSmmVarServiceGuid, request.data(), request.size());
  EXPECT_EQ(Answer(request.data()), EFI_SUCCESS);

  // A request that lies in SMRAM is not touched.
  const Bytes inside = SetRequest(u"Inside", {7});
  ASSERT_LE(inside.size(), smm.smram.size());
  std::memcpy(smm.smram.data(), inside.data(), inside.size());
  smm.Communicate(nv::kSmmVarServiceGuid, smm.smram.data(), inside.size());
  EXPECT_EQ(Answer(smm.smram.data()), kUnanswered);

  drivers.reset();
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"Kept"), Bytes({4, 5, 6}));
  EXPECT_EQ(machine.Get(u"Inside"), std::nullopt);
}

// A rebuild of the store cut while the spare's image is being copied over the store, with the
// store's first block already erased: what CrashSafeEarly reports then, in a HOB, is the only
// way to the variables until the fault-tolerant write has finished the copy.
Bytes FlashWithAnInterruptedRebuild() {
  StorageMachine prepared;
  EXPECT_TRUE(prepared.Boot().has_value());
  EXPECT_TRUE(prepared.Set(u"Target", Fill(300, 1)).has_value());
  EXPECT_TRUE(prepared.Set(u"Target", Fill(200, 2)).has_value());
  EXPECT_TRUE(prepared.Set(u"Other", Fill(30, 8)).has_value());
  prepared.Shutdown();
  const Bytes snapshot = prepared.flash.bytes();
  for (size_t step = 0;; ++step) {
    StorageMachine machine;
    machine.flash.bytes() = snapshot;
    EXPECT_TRUE(machine.Boot().has_value());
    machine.flash.CutPowerAfter(step);
    const bool finished = machine.service->Store().Reclaim(nv::StoreKind::kFlash).has_value();
    machine.flash.RestorePower();
    machine.Shutdown();
    const ByteView bytes = machine.flash.bytes();
    if (finished) {
      ADD_FAILURE() << "no step left the store erased under a pending copy";
      return {};
    }
    if (nv::FindInterruptedWrite(bytes.subspan(nv::kJournalOffset, nv::kJournalSize),
                                 bytes.subspan(nv::kSpareOffset, nv::kSpareSize)) &&
        bytes[0] == 0xFF) {
      return machine.flash.bytes();
    }
  }
}

TEST_P(SmmDrivers, InAnyOrderTheKeeperReadsAroundTheWriteTheEarlyPhaseReported) {
  StorageMachine machine;
  machine.flash.bytes() = FlashWithAnInterruptedRebuild();
  ASSERT_FALSE(machine.flash.bytes().empty());
  const Bytes hobs = machine.EarlyPhaseHobs();
  std::optional<SmmStart> drivers(std::in_place, GetParam(), machine, hobs);
  ASSERT_NE(drivers->keeper.get(), nullptr);
  nv::NvramKeeper* keeper = drivers->keeper.get();
  ASSERT_TRUE(keeper->Writable());
  for (const auto& [name, value] :
       {std::pair{u"Target", Fill(200, 2)}, std::pair{u"Other", Fill(30, 8)}}) {
    Bytes data(0x400);
    UINTN size = data.size();
    ASSERT_TRUE(keeper->Service().GetVariable(Name(name), kVendor, nullptr, size, data.data()))
        << "before a new boot";
    data.resize(size);
    EXPECT_EQ(data, value);
  }
  drivers.reset();
  ASSERT_TRUE(machine.Boot().has_value());
  EXPECT_EQ(machine.Get(u"Target"), Fill(200, 2));
  EXPECT_EQ(machine.Get(u"Other"), Fill(30, 8));
}

// A start that fails once the keeper's handlers are registered leaves them answering, on a
// keeper that is still there, not on freed memory.
TEST(SmmDriversFailedStart, TheKeeperStaysBehindItsHandlers) {
  StorageMachine machine;
  SimulatedSmm smm;
  smm.refuse_announcements = true;
  nv::ServiceSetup setup;
  setup.region = ByteView(machine.flash.bytes()).first(nv::kVariableRegionSize);
  EXPECT_EQ(nv::NvramKeeper::Start(smm, setup).error(), EFI_OUT_OF_RESOURCES);
  nv::SmiHandler* handler = smm.HandlerOf(nv::kSmmVarServiceGuid);
  ASSERT_NE(handler, nullptr);

  Bytes request = SetRequest(u"Late", {1});
  smm.Communicate(nv::kSmmVarServiceGuid, request.data(), request.size());
  EXPECT_NE(Answer(request.data()), kUnanswered);
  (void)Owned<nv::NvramKeeper>::Adopt(static_cast<nv::NvramKeeper*>(handler));
}

// The fault-tolerant write and the lock boxes likewise: their last start step fails after the
// core took their handlers and notifications, which then reach a live driver (AddressSanitizer
// would report one freed under them).
TEST(SmmDriversFailedStart, TheScribeAndTheVaultStayBehindTheirHandlers) {
  StorageMachine machine;
  SimulatedSmm smm;
  auto bank = nv::StorageBankGuard::Start(smm, machine.flash);
  ASSERT_TRUE(bank.has_value());
  smm.refuse_announcements = true;
  EXPECT_EQ(nv::CrashSafeScribe::Start(smm).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(nv::SealedVault::Start(smm).error(), EFI_OUT_OF_RESOURCES);
  nv::SmiHandler* scribe = smm.HandlerOf(nv::kSmmSafeWriteGuid);
  nv::SmiHandler* vault = smm.HandlerOf(nv::kLockBoxServiceGuid);
  ASSERT_NE(scribe, nullptr);
  ASSERT_NE(vault, nullptr);
  ASSERT_TRUE(smm.InstallProtocol(EFI_SMM_END_OF_DXE_PROTOCOL_GUID, nullptr).has_value());
  (void)Owned<nv::CrashSafeScribe>::Adopt(static_cast<nv::CrashSafeScribe*>(scribe));
  (void)Owned<nv::SealedVault>::Adopt(static_cast<nv::SealedVault*>(vault));
}

// The three drivers on one flash, with the keeper checking signatures.
struct SignedKeeper {
  SignedKeeper() {
    bank = *nv::StorageBankGuard::Start(smm, machine.flash);
    scribe = *nv::CrashSafeScribe::Start(smm);
    nv::ServiceSetup setup;
    setup.region = ByteView(machine.flash.bytes()).first(nv::kVariableRegionSize);
    setup.verifier = &verifier;
    keeper = *nv::NvramKeeper::Start(smm, setup);
  }

  EFI_STATUS Set(std::u16string_view name, const EFI_GUID& guid, const Bytes& data,
                 UINT32 attributes) {
    Bytes request = SetRequest(name, data, attributes, guid);
    smm.Communicate(nv::kSmmVarServiceGuid, request.data(), request.size());
    return Answer(request.data());
  }

  StorageMachine machine;
  SimulatedSmm smm;
  nv::OpensslVerifier verifier;
  Owned<nv::StorageBankGuard> bank;
  Owned<nv::CrashSafeScribe> scribe;
  Owned<nv::NvramKeeper> keeper;
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A key and its self-signed certificate made by the openssl command, in a folder of its own.
class CommandKey {
 public:
  explicit CommandKey(const std::string& name) {
    std::string folder_template = (std::filesystem::temp_directory_path() / "zera-key-XXXXXX");
    folder_ = mkdtemp(folder_template.data());
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=" + name + "' -keyout " +
        Path("key.pem") + " -out " + Path("cert.pem"));
    Run("openssl x509 -in " + Path("cert.pem") + " -outform DER -out " + Path("cert.der"));
    der = ReadFile(folder_ / "cert.der");
  }
  ~CommandKey() { std::filesystem::remove_all(folder_); }

  // A detached signature over `content` as UEFI carries it: the bare SignedData, without
  // signed attributes.
  Bytes Sign(const Bytes& content) const {
    WriteFile(folder_ / "content.bin", content);
    Run("openssl smime -sign -binary -noattr -md sha256 -outform DER -in " + Path("content.bin") +
        " -signer " + Path("cert.pem") + " -inkey " + Path("key.pem") + " -out " +
        Path("signature.der"));
    const Bytes content_info = ReadFile(folder_ / "signature.der");
    constexpr size_t kContentInfoPrefix = 19;  // SEQUENCE, the SignedData OID, [0]
    EXPECT_GT(content_info.size(), kContentInfoPrefix);
    return Bytes(content_info.begin() + kContentInfoPrefix, content_info.end());
  }

  Bytes der;

 private:
  std::string Path(const char* file) const { return (folder_ / file).string(); }
  static void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
  }

  std::filesystem::path folder_;
};

// An EFI_SIGNATURE_LIST with one X.509 certificate.
Bytes CertificateListOf(const CommandKey& key) {
  const EFI_GUID owner = {0x22222222, 0, 0, {}};
  const EFI_SIGNATURE_LIST header = {EFI_CERT_X509_GUID,
                                     static_cast<UINT32>(28 + 16 + key.der.size()), 0,
                                     static_cast<UINT32>(16 + key.der.size())};
  Bytes list(sizeof(header));
  std::memcpy(list.data(), &header, sizeof(header));
  list.insert(list.end(), reinterpret_cast<const uint8_t*>(&owner),
              reinterpret_cast<const uint8_t*>(&owner) + sizeof(owner));
  list.insert(list.end(), key.der.begin(), key.der.end());
  return list;
}

constexpr UINT32 kTimed = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// EFI_VARIABLE_AUTHENTICATION_2 in front of `payload`, signed by `signer` or by nobody.
Bytes TimedPayload(std::u16string_view name, const EFI_GUID& guid, UINT16 year,
                   const Bytes& payload, const CommandKey* signer) {
  EFI_TIME time = {};
  time.Year = year;
  time.Month = 1;
  time.Day = 1;
  Bytes content(name.size() * 2);
  std::memcpy(content.data(), name.data(), content.size());
  const auto append = [&content](const void* bytes, size_t size) {
    content.insert(content.end(), static_cast<const uint8_t*>(bytes),
                   static_cast<const uint8_t*>(bytes) + size);
  };
  append(&guid, sizeof(guid));
  append(&kTimed, sizeof(kTimed));
  append(&time, sizeof(time));
  content.insert(content.end(), payload.begin(), payload.end());
  const Bytes signature = signer != nullptr ? signer->Sign(content) : Bytes();
  nv::VariableAuthentication2 descriptor = {};
  descriptor.TimeStamp = time;
  descriptor.Hdr = {static_cast<UINT32>(24 + signature.size()), 0x0200, WIN_CERT_TYPE_EFI_GUID};
  descriptor.CertType = EFI_CERT_TYPE_PKCS7_GUID;
  Bytes data(sizeof(descriptor));
  std::memcpy(data.data(), &descriptor, sizeof(descriptor));
  data.insert(data.end(), signature.begin(), signature.end());
  data.insert(data.end(), payload.begin(), payload.end());
  return data;
}

TEST(SmmDriversSigned, TheKeeperTakesKeysSignedByTheOpensslCommandAndRefusesTheRest) {
  const CommandKey platform("Platform Key"), exchange("Key Exchange Key"), stranger("Stranger");
  SignedKeeper keeper;
  ASSERT_TRUE(keeper.keeper->Writable());
  const EFI_GUID& global = EFI_GLOBAL_VARIABLE;
  const EFI_GUID& image_db = EFI_IMAGE_SECURITY_DATABASE_GUID;
  const auto set = [&](std::u16string_view name, const EFI_GUID& guid, UINT16 year,
                       const Bytes& payload, const CommandKey* signer) {
    return keeper.Set(name, guid, TimedPayload(name, guid, year, payload, signer), kTimed);
  };

  const Bytes pk = TimedPayload(u"PK", global, 2024, CertificateListOf(platform), &platform);
  EXPECT_EQ(set(u"PK", global, 2024, CertificateListOf(platform), &stranger),
            EFI_SECURITY_VIOLATION)
      << "PK must sign itself";
  ASSERT_EQ(keeper.Set(u"PK", global, pk, kTimed), EFI_SUCCESS);
  EXPECT_EQ(keeper.Set(u"PK", global, pk, kTimed), EFI_SECURITY_VIOLATION) << "a replay";

  EXPECT_EQ(set(u"KEK", global, 2024, CertificateListOf(exchange), nullptr), EFI_SECURITY_VIOLATION)
      << "unsigned in user mode";
  EXPECT_EQ(set(u"KEK", global, 2024, CertificateListOf(exchange), &stranger),
            EFI_SECURITY_VIOLATION);
  ASSERT_EQ(set(u"KEK", global, 2024, CertificateListOf(exchange), &platform), EFI_SUCCESS);
  EXPECT_EQ(set(u"db", image_db, 2024, CertificateListOf(stranger), &stranger),
            EFI_SECURITY_VIOLATION);
  ASSERT_EQ(set(u"db", image_db, 2024, CertificateListOf(stranger), &exchange), EFI_SUCCESS);

  // A private time-based variable stays with the key that created it.
  const Bytes secret = {1, 2, 3};
  ASSERT_EQ(set(u"Private", kVendor, 2024, secret, &stranger), EFI_SUCCESS);
  EXPECT_EQ(set(u"Private", kVendor, 2025, {4}, &exchange), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(set(u"Private", kVendor, 2025, {5}, &stranger), EFI_SUCCESS);

  keeper.keeper.Reset();
  keeper.scribe.Reset();
  keeper.bank.Reset();
  keeper.machine.verifier = &keeper.verifier;
  ASSERT_TRUE(keeper.machine.Boot().has_value());
  EXPECT_EQ(keeper.machine.Get(u"Private"), Bytes({5}));
  EXPECT_EQ(keeper.machine.Get(u"SetupMode", global), Bytes({0}));
}

// One runtime-data entry of one page.
class OneEntryMaps final : public nv::FirmwareMemoryMaps {
 public:
  explicit OneEntryMaps(const uint8_t* page)
      : entry_{6, reinterpret_cast<uintptr_t>(page), 0, 1, 0} {}
  Result<Buffer> MemoryMap(size_t& descriptor_size) override {
    descriptor_size = sizeof(entry_);
    return Buffer::CopyOf(BytesAt(&entry_, sizeof(entry_)));
  }
  Result<Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>> MemorySpaceMap() override {
    return Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>();
  }
  ByteView MemoryAttributesTable() override { return {}; }

 private:
  EFI_MEMORY_DESCRIPTOR entry_;
};

TEST(SmmDriversLocked, OnceReadyToLockOnlyBuffersInTheCapturedMapAreAnswered) {
  StorageMachine machine;
  SimulatedSmm smm;
  // Pages for the requests: the first is runtime data in the map, the third is in no entry.
  constexpr size_t kPage = 0x1000;
  std::vector<uint8_t> pages(4 * kPage);
  uint8_t* mapped = pages.data() + PaddingTo(reinterpret_cast<uintptr_t>(pages.data()), kPage);
  uint8_t* unmapped = mapped + 2 * kPage;
  OneEntryMaps maps(mapped);
  auto bank = *nv::StorageBankGuard::Start(smm, machine.flash);
  auto scribe = *nv::CrashSafeScribe::Start(smm, &maps);
  nv::ServiceSetup setup;
  setup.region = ByteView(machine.flash.bytes()).first(nv::kVariableRegionSize);
  auto keeper = *nv::NvramKeeper::Start(smm, setup, {}, &maps);
  ASSERT_TRUE(smm.InstallProtocol(EFI_SMM_END_OF_DXE_PROTOCOL_GUID, nullptr).has_value());
  const auto send = [&smm](uint8_t* at, std::u16string_view name) {
    const Bytes request = SetRequest(name, {1});
    std::memcpy(at, request.data(), request.size());
    smm.Communicate(nv::kSmmVarServiceGuid, at, request.size());
    return Answer(at);
  };

  EXPECT_EQ(send(unmapped, u"BeforeLock"), EFI_SUCCESS) << "the maps apply only once locked";
  ASSERT_TRUE(smm.InstallProtocol(EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr).has_value());
  EXPECT_EQ(send(mapped, u"InMap"), EFI_SUCCESS);
  EXPECT_EQ(send(unmapped, u"Elsewhere"), kUnanswered);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SmmDrivers,
    ::testing::Values(std::array{Driver::kBank, Driver::kScribe, Driver::kKeeper},
                      std::array{Driver::kKeeper, Driver::kScribe, Driver::kBank},
                      std::array{Driver::kScribe, Driver::kKeeper, Driver::kBank}));

}  // namespace
}  // namespace storage_test
