// The late token service: the early database handed over from PEI joined to the late one.
#include "pcd/late/late_token_service.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/hob_list.h"
#include "pcd/early/early_token_service.h"
#include "tests/host/pcd/token_test_support.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr char kList[] = R"(
configurations c
[early]
EarlyCount   UINT32    10    1
EarlyFlag    BOOLEAN   TRUE  2
[early space Shared {5A6B7C8D-1E2F-4031-A2B3-C4D5E6F70819}]
SharedA      UINT8     1     1
[late]
LateCount    UINT32    20    5
Backed       UINT32    7     6  variable=L"Setup" vendor={3E1D5A7C-01B2-4C3D-9E8F-706152433425} offset=4 readonly
BackedText   VOID*[8]  "xy"  7  variable=L"Setup" vendor={3E1D5A7C-01B2-4C3D-9E8F-706152433425} offset=8
OtherVar     UINT16    5     8  variable=L"Other" vendor={3E1D5A7C-01B2-4C3D-9E8F-706152433425} readonly
[late space Shared {5A6B7C8D-1E2F-4031-A2B3-C4D5E6F70819}]
SharedB      UINT8     2     2
[sku 2]
EarlyCount   11
LateCount    21
)";
constexpr UINTN kEarlyCount = 1, kLateCount = 5, kBacked = 6, kBackedText = 7, kSharedB = 9;

Bytes Working(const Bytes& image) {
  PcdDatabaseHeader header;
  std::memcpy(&header, image.data(), sizeof(header));
  Bytes working(image.begin(), image.begin() + header.InitLength);
  working.resize(header.InitLength + header.ZeroAreaSize, 0);
  return working;
}

class FakeLock final : public ServiceLock {
 public:
  void Acquire() override {
    EXPECT_FALSE(held) << "the lock is not taken twice";
    held = true;
  }
  void Release() override { held = false; }
  bool held = false;
};

class RecordingFreezer final : public VariableFreezer {
 public:
  void Freeze(const CHAR16* name, const EFI_GUID&) override { frozen.emplace_back(name); }
  std::vector<std::u16string> frozen;
};

FakeLock* g_lock = nullptr;
LateTokenService* g_service = nullptr;
int g_calls = 0;

void EFIAPI Count(const EFI_GUID*, UINTN, void*, UINTN) {
  EXPECT_FALSE(g_lock->held) << "callbacks run without the lock";
  ++g_calls;
  g_service->Get(kEarlyCount, 4);  // and may call the service again
}

void EFIAPI CancelsItself(const EFI_GUID*, UINTN number, void*, UINTN) {
  ++g_calls;
  (void)g_service->CancelCallback(nullptr, number, CancelsItself);
}

class LateTokenServiceTest : public testing::Test {
 protected:
  LateTokenServiceTest()
      : images_(ImagesOf(kList, "c")), early_(Working(images_.early)), service_(Make()) {
    g_lock = &lock_;
    g_service = &service_;
    g_calls = 0;
  }

  LateTokenService Make(MutableByteView early = {}, ByteView early_image = {}) {
    if (early.empty()) early = early_;
    auto service = LateTokenService::Create(early, early_image, *Buffer::CopyOf(images_.late),
                                            variables_, lock_);
    EXPECT_TRUE(service.has_value());
    return std::move(*service);
  }

  EFI_STATUS Set32(UINTN number, UINT32 value) {
    UINTN size = sizeof(value);
    return StatusOf(service_.Set(number, &value, size, false));
  }

  token_list::Images images_;
  Bytes early_;
  FakeVariables variables_;
  FakeLock lock_;
  LateTokenService service_;
};

TEST_F(LateTokenServiceTest, TheLateTokensFollowTheEarlyOnes) {
  EXPECT_EQ(service_.Get(kEarlyCount, 4), 10u);
  EXPECT_EQ(service_.Get(kLateCount, 4), 20u);
  EXPECT_EQ(Set32(kEarlyCount, 12), EFI_SUCCESS);
  EXPECT_EQ(service_.Get(kEarlyCount, 4), 12u);
  // The early database is used where PEI left it.
  auto early = TokenDatabase::Open(early_);
  EXPECT_EQ(LoadFrom<UINT32>(ByteView(
                static_cast<const uint8_t*>(LocateValue(*early, kEarlyCount, 4, 0, nullptr)), 4)),
            12u);
  EXPECT_EQ(service_.SpaceToken(&kOtherSpace, 1), 3u);
  EXPECT_EQ(service_.SpaceToken(&kOtherSpace, 2), kSharedB);
  EXPECT_FALSE(lock_.held);
}

TEST_F(LateTokenServiceTest, PlainTokensAreWalkedAcrossBothDatabases) {
  std::vector<UINTN> walked;
  UINTN number = 0;
  while (service_.GetNextToken(nullptr, &number).has_value()) walked.push_back(number);
  EXPECT_EQ(walked, (std::vector<UINTN>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(number, 0u);
  number = 3;  // an early space token
  EXPECT_EQ(service_.GetNextToken(nullptr, &number).error(), EFI_NOT_FOUND);
  EXPECT_EQ(number, 3u);
}

TEST(LateTokenServiceWalk, WithoutLatePlainTokensTheWalkEndsAfterTheEarlyOnes) {
  auto images = ImagesOf(R"(
configurations c
[early]
A  UINT8  1  1
[late space S {5A6B7C8D-1E2F-4031-A2B3-C4D5E6F70819}]
B  UINT8  2  1
)",
                         "c");
  Bytes early = Working(images.early);
  FakeVariables variables;
  FakeLock lock;
  auto service = LateTokenService::Create(early, {}, *Buffer::CopyOf(images.late), variables, lock);
  ASSERT_TRUE(service.has_value());
  UINTN number = 1;
  EXPECT_EQ(service->GetNextToken(nullptr, &number).error(), EFI_NOT_FOUND);
  EXPECT_EQ(number, 0u);
}

TEST_F(LateTokenServiceTest, ASpaceInBothDatabasesYieldsTheEarlyTokensFirst) {
  std::vector<UINTN> walked;
  UINTN number = 0;
  while (service_.GetNextToken(&kOtherSpace, &number).has_value()) walked.push_back(number);
  EXPECT_EQ(walked, (std::vector<UINTN>{1, 2}));
  const EFI_GUID* space = nullptr;
  ASSERT_TRUE(service_.GetNextTokenSpace(&space).has_value());
  EXPECT_EQ(*space, kOtherSpace);
  EXPECT_EQ(service_.GetNextTokenSpace(&space).error(), EFI_NOT_FOUND);
  EXPECT_EQ(space, nullptr);

  EFI_PCD_INFO info;
  ASSERT_TRUE(service_.GetInfo(&kOtherSpace, 2, &info).has_value());
  EXPECT_STREQ(info.PcdName, "Shared.SharedB");
  EXPECT_EQ(info.PcdType, EFI_PCD_TYPE_8);
  CurrentAllocator().Release(info.PcdName);
  ASSERT_TRUE(service_.GetInfo(nullptr, kLateCount, &info).has_value());
  EXPECT_STREQ(info.PcdName, "PlatformTokens.LateCount");
  CurrentAllocator().Release(info.PcdName);
  EXPECT_EQ(service_.GetInfo(nullptr, 3, &info).error(), EFI_NOT_FOUND);
}

TEST_F(LateTokenServiceTest, AFunctionIsRegisteredOncePerToken) {
  ASSERT_TRUE(service_.CallbackOnSet(nullptr, kLateCount, Count).has_value());
  ASSERT_TRUE(service_.CallbackOnSet(nullptr, kLateCount, Count).has_value());
  EXPECT_EQ(Set32(kLateCount, 1), EFI_SUCCESS);
  EXPECT_EQ(g_calls, 1);
  ASSERT_TRUE(service_.CancelCallback(nullptr, kLateCount, Count).has_value());
  EXPECT_EQ(service_.CancelCallback(nullptr, kLateCount, Count).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(service_.CallbackOnSet(&kSetupVendor, 1, Count).error(), EFI_NOT_FOUND);
}

TEST_F(LateTokenServiceTest, CallbacksMayCancelThemselvesAndRunThroughSpaces) {
  ASSERT_TRUE(service_.CallbackOnSet(nullptr, kLateCount, CancelsItself).has_value());
  ASSERT_TRUE(service_.CallbackOnSet(nullptr, kLateCount, Count).has_value());
  EXPECT_EQ(Set32(kLateCount, 1), EFI_SUCCESS);
  EXPECT_EQ(Set32(kLateCount, 2), EFI_SUCCESS);
  EXPECT_EQ(g_calls, 3);
  ASSERT_TRUE(service_.CallbackOnSet(&kOtherSpace, 2, Count).has_value());
  UINT8 value = 9;
  UINTN size = 1;
  EXPECT_TRUE(service_.SetInSpace(&kOtherSpace, 2, &value, size, false).has_value());
  EXPECT_EQ(g_calls, 4);
  EXPECT_EQ(service_.Get(kSharedB, 1), 9u);
}

TEST_F(LateTokenServiceTest, ASetCreatesAMissingVariableFromTheDefaultsOfItsTokens) {
  EXPECT_EQ(Set32(kBacked, 0x01020304), EFI_SUCCESS);
  const auto* setup = variables_.Find(u"Setup", kSetupVendor);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->attributes, 7u);
  EXPECT_EQ(setup->data, (Bytes{0, 0, 0, 0, 4, 3, 2, 1, 'x', 'y', 0}));
  EXPECT_EQ(service_.Get(kBacked, 4), 0x01020304u);
}

TEST_F(LateTokenServiceTest, ASetGrowsAShortVariableAndKeepsItsAttributes) {
  variables_.Put(u"Setup", kSetupVendor, {9, 8}, 3);
  EXPECT_EQ(Set32(kBacked, 0x0A0B0C0D), EFI_SUCCESS);
  const auto* setup = variables_.Find(u"Setup", kSetupVendor);
  EXPECT_EQ(setup->attributes, 3u);
  EXPECT_EQ(setup->data, (Bytes{9, 8, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST_F(LateTokenServiceTest, AVariableThatCannotBeReadAgainIsNotOverwritten) {
  variables_.Put(u"Setup", kSetupVendor, Bytes(12, 0x77));
  variables_.fail_reads_after = 1;
  EXPECT_EQ(Set32(kBacked, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(variables_.writes, 0);
  EXPECT_EQ(variables_.Find(u"Setup", kSetupVendor)->data, Bytes(12, 0x77));
}

TEST_F(LateTokenServiceTest, ABufferLongerThanItsDefaultFitsTheNewVariable) {
  char text[8] = "1234567";
  UINTN size = sizeof(text);
  ASSERT_TRUE(service_.Set(kBackedText, text, size, true).has_value());
  const auto* setup = variables_.Find(u"Setup", kSetupVendor);
  ASSERT_NE(setup, nullptr);
  ASSERT_EQ(setup->data.size(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(setup->data.data() + 8)), "1234567");
}

TEST_F(LateTokenServiceTest, VariableSetsSurviveEveryAllocationFailure) {
  ForEachAllocationFailure([&] { return Set32(kBacked, 5); },
                           [&](EFI_STATUS status, bool starved) {
                             EXPECT_EQ(status, starved ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
                           });
  EXPECT_EQ(service_.Get(kBacked, 4), 5u);
}

TEST_F(LateTokenServiceTest, ASkuChosenInPeiIsFollowedAndCannotBeChanged) {
  PcdDatabaseHeader header;
  std::memcpy(&header, early_.data(), sizeof(header));
  header.CurrentSkuId = 2;
  std::memcpy(early_.data(), &header, sizeof(header));
  LateTokenService service = Make();
  EXPECT_EQ(service.GetSku(), 2u);
  EXPECT_EQ(service.Get(kLateCount, 4), 21u);
  service.SetSku(2);
  EXPECT_EQ(service.Get(kLateCount, 4), 21u);
}

TEST_F(LateTokenServiceTest, ASkuChosenInDxeChangesBothDatabases) {
  LateTokenService service = Make(early_, images_.early);
  service.SetSku(3);  // not a SKU of the image
  EXPECT_EQ(service.GetSku(), 0u);
  service.SetSku(2);
  EXPECT_EQ(service.GetSku(), 2u);
  EXPECT_EQ(service.Get(kEarlyCount, 4), 11u);
  EXPECT_EQ(service.Get(kLateCount, 4), 21u);
}

TEST_F(LateTokenServiceTest, ReadOnlyVariablesAreFrozenEvenBeforeTheyExist) {
  RecordingFreezer freezer;
  service_.FreezeReadOnlyVariables(freezer);
  EXPECT_EQ(freezer.frozen, (std::vector<std::u16string>{u"Setup", u"Other"}));
}

TEST_F(LateTokenServiceTest, WithoutAnEarlyDatabaseTheLateTokensAreNumberedFromOne) {
  auto service = LateTokenService::Create({}, {}, *Buffer::CopyOf(images_.late), variables_, lock_);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->Get(2, 4), 20u);  // the late database's second token
  UINTN number = 0;
  ASSERT_TRUE(service->GetNextToken(nullptr, &number).has_value());
  EXPECT_EQ(number, 1u);
}

TEST_F(LateTokenServiceTest, CreatingLeaksNothingWhenMemoryRunsOut) {
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure(
      [&] {
        auto late = Buffer::CopyOf(images_.late);
        if (!late.has_value()) return false;
        return LateTokenService::Create({}, {}, std::move(*late), variables_, lock_).has_value();
      },
      [](bool created, bool starved) { EXPECT_EQ(created, !starved); });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

// The database that PEI leaves in the HOB list is the one DXE goes on with.
TEST(EarlyToLate, ValuesSetInPeiAreWhatDxeSees) {
  const auto images = ImagesOf(kList, "c");
  Bytes memory(0x4000);
  HobListBuilder hobs = *HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
  class Phase final : public EarlyPhase {
   public:
    Phase(HobListBuilder& hobs, const Bytes& image) : hobs_(hobs), image_(image) {}
    MutableByteView HobList() override { return hobs_.MutableList(); }
    Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) override {
      return hobs_.AppendGuid(name, size);
    }
    Result<ByteView> DatabaseImage() override { return ByteView(image_); }
    EFI_BOOT_MODE BootMode() override { return BOOT_WITH_FULL_CONFIGURATION; }
    VariableReader* Variables() override { return nullptr; }

   private:
    HobListBuilder& hobs_;
    const Bytes& image_;
  } phase(hobs, images.early);
  EarlyTokenService early(phase);
  ASSERT_TRUE(early.Start().has_value());
  UINT32 count = 33;
  UINTN size = sizeof(count);
  ASSERT_TRUE(early.Set(kEarlyCount, &count, size, false).has_value());
  ASSERT_TRUE(early.OnEndOfPei().has_value());

  const MutableByteView list = hobs.MutableList();
  const auto database = **FindGuidHob(list, kPcdDatabaseHobGuid);
  const auto whole = **FindGuidHob(list, kPcdDatabaseHobGuid, 1);
  FakeVariables variables;
  FakeLock lock;
  auto late = LateTokenService::Create(WritableData(list, database), whole.data,
                                       *Buffer::CopyOf(images.late), variables, lock);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->Get(kEarlyCount, 4), 33u);
  late->SetSku(2);
  EXPECT_EQ(late->Get(kLateCount, 4), 21u);
}

}  // namespace
