// The S3 resume of the configuration with SMM against a real SealedVault in simulated SMRAM:
// the boxes it saved are found from the resume state through the services table's configuration
// table and read straight from SMRAM, or through the communication PPI once SMM answers; a
// missing box, a resume state without a stack and SMRAM that will not lock stop the resume.
#include "pei/sleep_waker/smm_lock_boxes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pei/sleep_waker/resume_steps.h"
#include "storage/smm/smm_drivers.h"
#include "tests/host/storage/simulated_smm.h"
#include "tests/host/storage/smram_pool.h"

namespace {

using storage_test::SimulatedSmm;

constexpr uint64_t kTseg = 0x7F000000;
constexpr uint64_t kTsegSize = 0x100000;
constexpr uint64_t kSmst = kTseg + 0x1000;
constexpr uint64_t kTable = kTseg + 0x2000;
constexpr uint64_t kPool = kTseg + 0x10000;
constexpr uint64_t kContext = 0x10000;  // the S3 context record
constexpr uint64_t kRunner = 0x11000;   // the runner record
constexpr uint64_t kScript = 0x12000;   // another in-place box
constexpr uint64_t kComm = 0x20000;

constexpr EFI_GUID kOtherTable = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr EFI_GUID kPlainBox = {0x9, 0x9, 0x9, {9, 9, 9, 9, 9, 9, 9, 9}};

class CountingOpener final : public sleep_waker::SmramOpener {
 public:
  void OpenAll() override { ++opened; }
  int opened = 0;
};

// A machine after a normal boot: SealedVault keeps the boxes that the DXE phase saved, the
// services table in SMRAM names the vault behind another table, and the resume state names the
// services table.
class SmmResume : public testing::Test {
 protected:
  SmmResume() : pool(kPool, kTsegSize - 0x10000), scope(pool) {
    machine->AddRam(0, 0x100000);
    machine->AddRam(kTseg, 0x10000);
    smm.pool = &pool;
    smm.smram_range[0] = {kTseg, kTsegSize};
    vault = std::move(*nv::SealedVault::Start(smm));

    Put(kContext, uint64_t{0xFAC5});
    Put(kRunner, uint64_t{0xE7E7});
    Fill(kScript, "script");
    SaveAddress(pei::kS3ContextAddressBox, kContext);
    Save(pei::kS3ContextBox, kContext, 8, nv::kLockBoxRestoreInPlace);
    SaveAddress(pei::kS3RunnerAddressBox, kRunner);
    Save(pei::kS3RunnerBox, kRunner, 8, nv::kLockBoxRestoreInPlace);
    Save(kPlainBox, kScript, 6, nv::kLockBoxRestoreInPlace);

    smm::SMM_RESUME_STATE state = {};
    state.Signature = smm::kResumeState32;
    state.Smst = kSmst;
    Put(kTseg, state);
    Put(kSmst + 88, uint32_t{2});
    Put(kSmst + 92, static_cast<uint32_t>(kTable));
    Put(kTable, kOtherTable);
    Put(kTable + 20, nv::kLockBoxServiceGuid);
    Put(kTable + 36, static_cast<uint32_t>(machine->PhysicalAddressOf(smm.tables[0].table)));
  }

  template <typename T>
  void Put(uint64_t address, const T& value) {
    std::memcpy(machine->RamPointer(address, sizeof(T)), &value, sizeof(T));
  }
  void Fill(uint64_t address, std::string_view text) {
    std::memcpy(machine->RamPointer(address, text.size()), text.data(), text.size());
  }
  std::string At(uint64_t address, size_t size) {
    return std::string(reinterpret_cast<char*>(machine->RamPointer(address, size)), size);
  }
  void Save(const EFI_GUID& guid, uint64_t buffer, uint64_t length, uint64_t attributes) {
    ASSERT_TRUE(vault->Store().Save(guid, buffer, length));
    ASSERT_TRUE(vault->Store().SetAttributes(guid, attributes));
  }
  // An address box: eight bytes of its own, saved from scratch memory.
  void SaveAddress(const EFI_GUID& guid, uint64_t address) {
    const uint64_t scratch = 0x30000 + 0x100 * saved_addresses_++;
    Put(scratch, address);
    Save(guid, scratch, 8, 0);
  }
  // What the operating system does to memory while the machine sleeps.
  void Scribble() {
    Put(kContext, uint64_t{0});
    Put(kRunner, uint64_t{0});
    Fill(kScript, "XXXXXX");
  }

  sim::ScopedMachine machine;
  storage_test::SmramPool pool;
  storage_test::ScopedAllocator scope;
  SimulatedSmm smm;
  Owned<nv::SealedVault> vault;
  CountingOpener opener;

 private:
  int saved_addresses_ = 0;
};

TEST_F(SmmResume, BeforeSmmAnswersTheBoxesAreReadStraightFromSmram) {
  Scribble();
  sleep_waker::SmmLockBoxes boxes(nullptr, opener, kTseg);
  const auto records = sleep_waker::RestoreSavedRecords(boxes);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->context, kContext);
  EXPECT_EQ(records->runner, kRunner);
  EXPECT_EQ(LoadFrom<uint64_t>(BytesAt(machine->RamPointer(kContext), 8)), 0xFAC5u);
  EXPECT_EQ(LoadFrom<uint64_t>(BytesAt(machine->RamPointer(kRunner), 8)), 0xE7E7u);
  EXPECT_EQ(At(kScript, 6), "script") << "every in-place box goes home";
  EXPECT_GT(opener.opened, 0);

  auto smram = *sleep_waker::SmramLockBoxes::Find(kTseg);
  uint64_t small = 4;
  uint8_t bytes[8];
  EXPECT_EQ(smram.Restore(kPlainBox, bytes, &small).error(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 6u);
  EXPECT_EQ(smram.Restore(pei::kS3RunnerAddressBox, nullptr, nullptr).error(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(smram.Restore(kOtherTable, nullptr, nullptr).error(), EFI_NOT_FOUND);
  EXPECT_EQ(boxes.Restore(kPlainBox, bytes, nullptr).error(), EFI_INVALID_PARAMETER);
}

TEST_F(SmmResume, AMissingBoxOrADamagedListStopsTheResume) {
  // The runner's address box under another name: the resume must not call address 0.
  auto renamed = LoadFrom<EFI_GUID>(BytesAt(&pei::kS3RunnerAddressBox, 16));
  renamed.Data1 ^= 1;
  SimulatedSmm fresh;
  fresh.pool = &pool;
  fresh.smram_range[0] = {kTseg, kTsegSize};
  auto other = std::move(*nv::SealedVault::Start(fresh));
  Put(kTable + 36, static_cast<uint32_t>(machine->PhysicalAddressOf(fresh.tables[0].table)));
  Put(0x40000, kContext);
  ASSERT_TRUE(other->Store().Save(pei::kS3ContextAddressBox, 0x40000, 8));
  ASSERT_TRUE(other->Store().Save(pei::kS3ContextBox, kContext, 8));
  ASSERT_TRUE(other->Store().SetAttributes(pei::kS3ContextBox, nv::kLockBoxRestoreInPlace));
  ASSERT_TRUE(other->Store().Save(renamed, 0x40000, 8));
  sleep_waker::SmmLockBoxes boxes(nullptr, opener, kTseg);
  EXPECT_EQ(sleep_waker::RestoreSavedRecords(boxes).error(), EFI_NOT_FOUND);

  // A context without its signature is no vault.
  Put(machine->PhysicalAddressOf(fresh.tables[0].table), uint64_t{0});
  EXPECT_EQ(sleep_waker::SmramLockBoxes::Find(kTseg).error(), EFI_NOT_FOUND);
  Put(kSmst + 88, uint32_t{0x10000});
  EXPECT_EQ(sleep_waker::SmramLockBoxes::Find(kTseg).error(), EFI_NOT_FOUND);
}

// The communication PPI over the simulated core: the request behind the header of this width
// goes to the vault's handler, until `answers` says SMM does not answer yet.
struct FakeCommunication {
  EFI_PEI_MM_COMMUNICATION_PPI ppi{Communicate};
  SimulatedSmm* smm = nullptr;
  bool answers = true;
  UINTN last_size = 0;

  static EFI_STATUS EFIAPI Communicate(const EFI_PEI_MM_COMMUNICATION_PPI* self, void* buffer,
                                       UINTN* size) {
    auto& fake =
        *reinterpret_cast<FakeCommunication*>(const_cast<EFI_PEI_MM_COMMUNICATION_PPI*>(self));
    if (!fake.answers) return EFI_NOT_STARTED;
    fake.last_size = *size;
    constexpr size_t kHeader = sizeof(EFI_GUID) + sizeof(UINTN);
    const auto guid = LoadFrom<EFI_GUID>(BytesAt(buffer, 16));
    fake.smm->Communicate(guid, static_cast<uint8_t*>(buffer) + kHeader, *size - kHeader);
    return EFI_SUCCESS;
  }
};

TEST_F(SmmResume, OnceSmmAnswersRequestsGoThroughTheVault) {
  FakeCommunication communication;
  communication.smm = &smm;
  uint8_t* buffer = machine->RamPointer(kComm, 16);
  uint64_t length = 16;
  ASSERT_TRUE(sleep_waker::RestoreByMm(communication.ppi, kPlainBox, buffer, &length));
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(At(kComm, 6), "script");
  EXPECT_EQ(communication.last_size, 72u) << "header, request and the spare bytes";

  length = 2;
  EXPECT_EQ(sleep_waker::RestoreByMm(communication.ppi, kPlainBox, buffer, &length).error(),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 6u);

  Scribble();
  ASSERT_TRUE(sleep_waker::RestoreAllInPlaceByMm(communication.ppi));
  EXPECT_EQ(At(kScript, 6), "script");
  EXPECT_EQ(communication.last_size, 40u);

  // Not yet restored: the SMRAM path takes over.
  Scribble();
  communication.answers = false;
  sleep_waker::SmmLockBoxes boxes(&communication.ppi, opener, kTseg);
  ASSERT_TRUE(boxes.RestoreAllInPlace());
  EXPECT_EQ(At(kScript, 6), "script");
  EXPECT_EQ(opener.opened, 1);
}

TEST(ResumeSteps, ANoStackResumeStateIsRefused) {
  smm::SMM_RESUME_STATE state = {};
  state.ResumeStackBase = 0x7F100000;
  EXPECT_EQ(sleep_waker::ResumeStackTop(state).error(), EFI_NOT_STARTED);
  state.ResumeStackSize = 0x8000;
  EXPECT_EQ(*sleep_waker::ResumeStackTop(state), 0x7F108000u);
  state.ResumeStackBase = 0;
  EXPECT_EQ(sleep_waker::ResumeStackTop(state).error(), EFI_NOT_STARTED);
}

// SMRAM access with two regions, whose lock can be made to fail.
struct FakeAccess {
  EFI_PEI_MM_ACCESS_PPI ppi{Open, Close, Lock, nullptr, false, true};
  bool lock_works = true;
  int calls = 0;

  static FakeAccess& Of(EFI_PEI_MM_ACCESS_PPI* ppi) { return *reinterpret_cast<FakeAccess*>(ppi); }
  static EFI_STATUS EFIAPI Open(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
    ++Of(ppi).calls;
    if (region >= 2) return EFI_INVALID_PARAMETER;
    ppi->OpenState = true;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
    ++Of(ppi).calls;
    if (region >= 2) return EFI_INVALID_PARAMETER;
    ppi->OpenState = false;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Lock(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* ppi, UINTN region) {
    ++Of(ppi).calls;
    if (region >= 2 || !Of(ppi).lock_works) return EFI_DEVICE_ERROR;
    ppi->LockState = true;
    return EFI_SUCCESS;
  }
};

TEST(ResumeSteps, SmramThatDoesNotLockStopsTheResume) {
  FakeAccess sealed;
  sleep_waker::OpenSmram(nullptr, sealed.ppi);
  EXPECT_TRUE(sealed.ppi.OpenState);
  EXPECT_TRUE(sleep_waker::CloseAndLockSmram(nullptr, sealed.ppi).has_value());
  EXPECT_EQ(sealed.calls, 3 + 3 + 3) << "regions 0 and 1, then the refusal, in each loop";

  FakeAccess stuck;
  stuck.lock_works = false;
  EXPECT_EQ(sleep_waker::CloseAndLockSmram(nullptr, stuck.ppi).error(), EFI_ACCESS_DENIED);
}

}  // namespace
