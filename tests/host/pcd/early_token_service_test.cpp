// The early token service over a HOB list in memory, as the PEI phase would hold it.
#include "pcd/early/early_token_service.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/hob_list.h"
#include "storage/lib/hand_off.h"
#include "storage/lib/store_formatter.h"
#include "storage/lib/variable_format.h"
#include "storage/lib/variable_service.h"
#include "tests/host/pcd/token_test_support.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr EFI_GUID kStoreSignature = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};
constexpr UINT32 kStoreSize = 32;
constexpr UINTN kCount = 4, kText = 6, kBacked = 7, kInVpd = 8;

// The store of the default-store buffer: its signature and size, then filler.
Bytes FillerStore() {
  Bytes store;
  AppendBytes(store, kStoreSignature);
  AppendBytes(store, kStoreSize);
  store.resize(kStoreSize, 0x11);
  return store;
}

// A default-store buffer: the store, a section with a delta for default store 1, the end.
Bytes DefaultStoreBuffer(const Bytes& store = FillerStore()) {
  Bytes buffer(16, 0);
  auto section = [&buffer](UINT16 store_id, const Bytes& data) {
    Bytes entry;
    AppendBytes(entry, UINT64{0});
    AppendBytes(entry, store_id);
    entry.resize(16, 0);
    const UINT32 info_length = 4 + static_cast<UINT32>(entry.size());
    const UINT32 length = 4 + info_length + static_cast<UINT32>(data.size());
    buffer.resize(AlignUp(buffer.size(), 8), 0);
    AppendBytes(buffer, length);
    AppendBytes(buffer, info_length);
    buffer.insert(buffer.end(), entry.begin(), entry.end());
    buffer.insert(buffer.end(), data.begin(), data.end());
  };
  section(0, store);
  Bytes deltas;
  AppendBytes(deltas, MakeDeltaWord(24, 0xAA));
  section(1, deltas);
  buffer.resize(AlignUp(buffer.size(), 8), 0);
  AppendBytes(buffer, UINT32{0xFFFFFFFF});
  const UINT32 total = static_cast<UINT32>(buffer.size());
  std::memcpy(buffer.data() + 4, &total, sizeof(total));
  return buffer;
}

std::string List(const Bytes& buffer = DefaultStoreBuffer()) {
  return R"(
configurations c
[early]
Flag         BOOLEAN   FALSE      1
Byte         UINT8     0x12       2
Word         UINT16    0x1234     3
Count        UINT32    64         4
Address      UINT64    0          5
Text         VOID*[8]  "ab"       6
Backed       UINT32    7          7   variable=L"Setup" vendor={3E1D5A7C-01B2-4C3D-9E8F-706152433425} offset=4
InVpd        UINT32    0          8   vpd=0
[early space BaseTokenSpace {A1AFF049-FDEB-442A-B320-13AB4CB72BBC}]
DefaultStoreId     UINT16  0  0x30004
DefaultStoreBuffer VOID*[)" +
         std::to_string(buffer.size()) + "]  " + ByteList(buffer) + R"(  0x30005
VpdBase            UINT64  0  0x30006
[early space Other {5A6B7C8D-1E2F-4031-A2B3-C4D5E6F70819}]
OtherA       UINT8     1          1
OtherB       UINT8     2          2
[sku 3]
Count        48
)";
}

// The PEI phase: a HOB list in a buffer, the module's image, the boot mode, the variables.
class FakeEarlyPhase final : public EarlyPhase {
 public:
  explicit FakeEarlyPhase(Bytes image)
      : memory_(0x10000),
        builder_(*HobListBuilder::Start(memory_, BOOT_WITH_FULL_CONFIGURATION)),
        image_(std::move(image)) {}

  MutableByteView HobList() override { return builder_.MutableList(); }
  Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) override {
    return builder_.AppendGuid(name, size);
  }
  Result<ByteView> DatabaseImage() override { return ByteView(image_); }
  EFI_BOOT_MODE BootMode() override { return boot_mode; }
  VariableReader* Variables() override { return variables; }

  // Permanent memory: the list is copied elsewhere and the old place is wiped.
  void MoveHobList() {
    Bytes moved(memory_.size(), 0);
    std::copy(builder_.List().begin(), builder_.List().end(), moved.begin());
    std::fill(memory_.begin(), memory_.end(), 0xCC);
    memory_ = std::move(moved);
    builder_ = *HobListBuilder::Continue(memory_);
  }

  std::optional<ByteView> GuidHob(const EFI_GUID& name, size_t skip = 0) const {
    const auto hob = *FindGuidHob(builder_.List(), name, skip);
    if (!hob) return std::nullopt;
    return hob->data;
  }

  EFI_BOOT_MODE boot_mode = BOOT_WITH_FULL_CONFIGURATION;
  VariableReader* variables = nullptr;

 private:
  Bytes memory_;
  HobListBuilder builder_;
  Bytes image_;
};

// What the callbacks saw; the service they may call back into.
struct Call {
  bool with_space;
  UINTN number;
  Bytes data;
  UINT32 value_then;
};
std::vector<Call> g_calls;
EarlyTokenService* g_service = nullptr;

void EFIAPI Record(const EFI_GUID* space, UINTN number, void* data, UINTN size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_calls.push_back({space != nullptr, number, Bytes(bytes, bytes + size),
                     static_cast<UINT32>(g_service->Get(kCount, 4))});
}

void EFIAPI CancelsItself(const EFI_GUID*, UINTN number, void*, UINTN) {
  g_calls.push_back({false, number, {}, 0});
  (void)g_service->CancelCallback(nullptr, number, CancelsItself);
}

void EFIAPI OnDefaultStoreId(const EFI_GUID*, UINTN, void* data, UINTN size) {
  g_service->OnDefaultStoreIdSet(data, size, OnDefaultStoreId);
}

class EarlyTokenServiceTest : public testing::Test {
 protected:
  EarlyTokenServiceTest() : phase_(ImagesOf(List(), "c").early), service_(phase_) {
    EXPECT_TRUE(service_.Start().has_value());
    g_service = &service_;
    g_calls.clear();
  }

  EFI_STATUS Set32(UINTN number, UINT32 value) {
    UINTN size = sizeof(value);
    return StatusOf(service_.Set(number, &value, size, false));
  }

  FakeEarlyPhase phase_;
  EarlyTokenService service_;
};

TEST_F(EarlyTokenServiceTest, ValuesSetInPeiTravelWithTheHobList) {
  EXPECT_EQ(service_.Get(kCount, 4), 64u);
  EXPECT_EQ(Set32(kCount, 8), EFI_SUCCESS);
  phase_.MoveHobList();
  EXPECT_EQ(service_.Get(kCount, 4), 8u);
  EXPECT_EQ(service_.Get(3, 2), 0x1234u);
  // The database HOB is the working database: the image and a zeroed tail.
  const auto hob = phase_.GuidHob(kPcdDatabaseHobGuid);
  ASSERT_TRUE(hob.has_value());
  PcdDatabaseHeader header;
  std::memcpy(&header, hob->data(), sizeof(header));
  EXPECT_GE(hob->size(), size_t{header.InitLength} + header.ZeroAreaSize);
}

TEST_F(EarlyTokenServiceTest, ASetChecksItsSize) {
  UINT16 narrow = 1;
  UINTN size = sizeof(narrow);
  EXPECT_EQ(service_.Set(kCount, &narrow, size, false).error(), EFI_INVALID_PARAMETER);
  char text[9] = "too long";
  size = sizeof(text);
  EXPECT_EQ(service_.Set(kText, text, size, true).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 8u);
  size = 4;
  EXPECT_TRUE(service_.Set(kText, "xyz", size, true).has_value());
  EXPECT_STREQ(static_cast<const char*>(service_.GetPtr(kText)), "xyz");
  EXPECT_EQ(service_.GetSize(kText), 4u);
  EXPECT_EQ(Set32(99, 1), EFI_NOT_FOUND);
}

TEST_F(EarlyTokenServiceTest, ValuesInVariablesOrTheVpdCannotBeSetInPei) {
  EXPECT_EQ(Set32(kBacked, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set32(kInVpd, 1), EFI_INVALID_PARAMETER);
}

TEST_F(EarlyTokenServiceTest, CallbacksSeeTheNewValueBeforeItIsStored) {
  ASSERT_TRUE(service_.CallbackOnSet(nullptr, kCount, Record).has_value());
  EXPECT_EQ(Set32(kCount, 9), EFI_SUCCESS);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_FALSE(g_calls[0].with_space);
  EXPECT_EQ(g_calls[0].number, kCount);
  EXPECT_EQ(g_calls[0].data, (Bytes{9, 0, 0, 0}));
  EXPECT_EQ(g_calls[0].value_then, 64u);
  EXPECT_EQ(service_.Get(kCount, 4), 9u);
}

TEST_F(EarlyTokenServiceTest, ThroughASpaceCallbacksRunEvenForASetThatFails) {
  const UINTN other_b = service_.SpaceToken(&kOtherSpace, 2);
  ASSERT_NE(other_b, 0u);
  ASSERT_TRUE(service_.CallbackOnSet(&kOtherSpace, 2, Record).has_value());
  UINT32 wide = 5;
  UINTN size = sizeof(wide);
  EXPECT_EQ(service_.SetInSpace(&kOtherSpace, 2, &wide, size, false).error(),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_TRUE(g_calls[0].with_space);
  EXPECT_EQ(g_calls[0].number, 2u);
  // By its plain number a space token runs no callback.
  UINT8 byte = 6;
  size = 1;
  EXPECT_TRUE(service_.Set(other_b, &byte, size, false).has_value());
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(service_.Get(other_b, 1), 6u);
  EXPECT_EQ(service_.SetInSpace(&kOtherSpace, 3, &byte, size, false).error(), EFI_NOT_FOUND);
}

TEST_F(EarlyTokenServiceTest, EachTokenHasEightCallbackSlots) {
  for (int slot = 0; slot < 8; ++slot) {
    EXPECT_TRUE(service_.CallbackOnSet(nullptr, kCount, Record).has_value()) << slot;
  }
  EXPECT_EQ(service_.CallbackOnSet(nullptr, kCount, Record).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set32(kCount, 1), EFI_SUCCESS);
  EXPECT_EQ(g_calls.size(), 8u);
  EXPECT_TRUE(service_.CancelCallback(nullptr, kCount, Record).has_value());
  EXPECT_TRUE(service_.CallbackOnSet(nullptr, kCount, Record).has_value());
  EXPECT_EQ(service_.CancelCallback(nullptr, kCount, CancelsItself).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(service_.CallbackOnSet(nullptr, kCount, nullptr).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(service_.CallbackOnSet(&kOtherSpace, 9, Record).error(), EFI_NOT_FOUND);
  EXPECT_EQ(service_.CallbackOnSet(nullptr, 99, Record).error(), EFI_NOT_FOUND);
}

TEST_F(EarlyTokenServiceTest, ACallbackMayCancelItselfWhileItRuns) {
  ASSERT_TRUE(service_.CallbackOnSet(nullptr, kCount, CancelsItself).has_value());
  ASSERT_TRUE(service_.CallbackOnSet(nullptr, kCount, Record).has_value());
  EXPECT_EQ(Set32(kCount, 1), EFI_SUCCESS);
  EXPECT_EQ(Set32(kCount, 2), EFI_SUCCESS);
  EXPECT_EQ(g_calls.size(), 3u);  // itself once, the other one each time
}

TEST_F(EarlyTokenServiceTest, PlainTokensAreWalkedByNumber) {
  UINTN number = 0;
  std::vector<UINTN> walked;
  while (service_.GetNextToken(nullptr, &number).has_value()) walked.push_back(number);
  EXPECT_EQ(walked, (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(number, 0u);
  number = 9;
  EXPECT_EQ(service_.GetNextToken(nullptr, &number).error(), EFI_NOT_FOUND);
  EXPECT_EQ(number, 9u);
  number = 0;
  ASSERT_TRUE(service_.GetNextToken(&kOtherSpace, &number).has_value());
  EXPECT_EQ(number, 1u);
  const EFI_GUID* space = nullptr;
  ASSERT_TRUE(service_.GetNextTokenSpace(&space).has_value());
  EXPECT_EQ(*space, kBaseTokenSpace);
}

TEST_F(EarlyTokenServiceTest, InformationNamesTokensAndSpaces) {
  EFI_PCD_INFO info;
  ASSERT_TRUE(service_.GetInfo(nullptr, kCount, &info).has_value());
  EXPECT_EQ(info.PcdType, EFI_PCD_TYPE_32);
  EXPECT_EQ(info.PcdSize, 4u);
  EXPECT_STREQ(info.PcdName, "PlatformTokens.Count");
  CurrentAllocator().Release(info.PcdName);
  ASSERT_TRUE(service_.GetInfo(&kOtherSpace, 0, &info).has_value());
  EXPECT_EQ(info.PcdSize, 0u);
  EXPECT_STREQ(info.PcdName, "Other");
  CurrentAllocator().Release(info.PcdName);
  ASSERT_TRUE(service_.GetInfo(&kOtherSpace, 2, &info).has_value());
  EXPECT_STREQ(info.PcdName, "Other.OtherB");
  CurrentAllocator().Release(info.PcdName);
  ASSERT_TRUE(service_.GetInfo(nullptr, 0, &info).has_value());
  EXPECT_EQ(info.PcdName, nullptr);
  EXPECT_EQ(service_.GetInfo(nullptr, 9, &info).error(), EFI_NOT_FOUND);
  EXPECT_EQ(service_.GetInfo(&kSetupVendor, 1, &info).error(), EFI_NOT_FOUND);
}

TEST_F(EarlyTokenServiceTest, ASkuIsChosenOnce) {
  service_.SetSku(4);  // not in the image
  EXPECT_EQ(service_.GetSku(), 0u);
  service_.SetSku(3);
  EXPECT_EQ(service_.GetSku(), 3u);
  EXPECT_EQ(service_.Get(kCount, 4), 48u);
  EXPECT_EQ(Set32(kCount, 1), EFI_SUCCESS);
  service_.SetSku(3);
  EXPECT_EQ(service_.Get(kCount, 4), 1u);
}

TEST_F(EarlyTokenServiceTest, TheWholeImageGoesToDxeUnlessASkuWasChosenOrThisIsAResume) {
  ASSERT_TRUE(service_.OnEndOfPei().has_value());
  const auto whole = phase_.GuidHob(kPcdDatabaseHobGuid, 1);
  ASSERT_TRUE(whole.has_value());
  const Bytes image = ImagesOf(List(), "c").early;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), whole->begin()));

  FakeEarlyPhase resumed(image);
  resumed.boot_mode = BOOT_ON_S3_RESUME;
  EarlyTokenService resuming(resumed);
  ASSERT_TRUE(resuming.Start().has_value());
  ASSERT_TRUE(resuming.OnEndOfPei().has_value());
  EXPECT_FALSE(resumed.GuidHob(kPcdDatabaseHobGuid, 1).has_value());

  FakeEarlyPhase chosen(image);
  EarlyTokenService choosing(chosen);
  ASSERT_TRUE(choosing.Start().has_value());
  choosing.SetSku(3);
  ASSERT_TRUE(choosing.OnEndOfPei().has_value());
  EXPECT_FALSE(chosen.GuidHob(kPcdDatabaseHobGuid, 1).has_value());
}

TEST_F(EarlyTokenServiceTest, VariableBackedValuesAreReadThroughTheVariableService) {
  FakeVariables variables;
  variables.Put(u"Setup", kSetupVendor, {0, 0, 0, 0, 0x21, 0x43, 0, 0});
  EXPECT_EQ(service_.Get(kBacked, 4), 7u);  // no variable service yet
  phase_.variables = &variables;
  EXPECT_EQ(service_.Get(kBacked, 4), 0x4321u);
}

TEST_F(EarlyTokenServiceTest, TheFirstSetOfTheDefaultStoreIdBuildsTheVariableStore) {
  ASSERT_TRUE(service_.CallbackOnSet(&kBaseTokenSpace, kDefaultStoreIdNumber, OnDefaultStoreId));
  UINT16 store_id = 1;
  UINTN size = sizeof(store_id);
  ASSERT_TRUE(service_.SetInSpace(&kBaseTokenSpace, kDefaultStoreIdNumber, &store_id, size, false));
  const auto store = phase_.GuidHob(kStoreSignature);
  ASSERT_TRUE(store.has_value());
  ASSERT_EQ(store->size(), kStoreSize);
  EXPECT_EQ((*store)[23], 0x11);
  EXPECT_EQ((*store)[24], 0xAA);  // the delta for default store 1
  store_id = 0;
  ASSERT_TRUE(service_.SetInSpace(&kBaseTokenSpace, kDefaultStoreIdNumber, &store_id, size, false));
  EXPECT_FALSE(phase_.GuidHob(kStoreSignature, 1).has_value());
}

// The store that the first set of the default-store id builds is what the variable service
// takes over: a plain-layout store with one variable, handed to a service on authenticated flash.
TEST(EarlyDefaultStore, TheVariableServiceTakesTheStoreOver) {
  constexpr EFI_GUID kVendor = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  const char16_t kName[] = u"Dflt";
  Bytes store;
  const nv::StoreHeader header = {nv::kPlainStoreGuid, 0, nv::kStoreFormatted,
                                  nv::kStoreHealthy,   0, 0};
  AppendBytes(store, header);
  nv::PlainRecordHeader record = {};
  record.Magic = nv::kRecordMagic;
  record.State = nv::kStateAdded;
  record.Attributes = 7;
  record.NameSize = sizeof(kName);
  record.DataSize = 3;
  record.VendorGuid = kVendor;
  AppendBytes(store, record);
  AppendBytes(store, kName);
  for (uint8_t byte : {0xD1, 0xD2, 0xD3}) store.push_back(byte);
  store.resize(AlignUp(store.size(), 8), 0xFF);
  const UINT32 size = static_cast<UINT32>(store.size());
  std::memcpy(store.data() + offsetof(nv::StoreHeader, Size), &size, sizeof(size));

  FakeEarlyPhase phase(ImagesOf(List(DefaultStoreBuffer(store)), "c").early);
  EarlyTokenService service(phase);
  ASSERT_TRUE(service.Start().has_value());
  g_service = &service;
  ASSERT_TRUE(service.CallbackOnSet(&kBaseTokenSpace, kDefaultStoreIdNumber, OnDefaultStoreId));
  UINT16 store_id = 0;
  UINTN id_size = sizeof(store_id);
  ASSERT_TRUE(
      service.SetInSpace(&kBaseTokenSpace, kDefaultStoreIdNumber, &store_id, id_size, false));

  Bytes volume(nv::kVolumeSize, 0xFF);
  ASSERT_TRUE(nv::FormatVolume(volume, true).has_value());
  nv::ServiceSetup setup;
  setup.region = ByteView(volume).first(nv::kVariableRegionSize);
  nv::TakeHandOff(phase.HobList(), false, setup);
  ASSERT_FALSE(setup.hob_store.empty());
  auto variables = nv::VariableService::Create(setup);
  ASSERT_TRUE(variables.has_value());
  Bytes data(8);
  UINTN data_size = data.size();
  ASSERT_TRUE((*variables)
                  ->GetVariable(nv::NameBytesOf(kName), kVendor, nullptr, data_size, data.data())
                  .has_value());
  data.resize(data_size);
  EXPECT_EQ(data, (Bytes{0xD1, 0xD2, 0xD3}));
}

// A damaged buffer must build no store and must not be read past its end.
TEST(EarlyDefaultStore, DamagedBuffersBuildNothingOutsideTheStore) {
  const Bytes buffer = DefaultStoreBuffer();
  for (size_t at = 0; at < buffer.size(); ++at) {
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x40}}) {
      Bytes damaged = buffer;
      damaged[at] = value;
      std::string list = List();
      const std::string original = ByteList(buffer);
      list.replace(list.find(original), original.size(), ByteList(damaged));
      FakeEarlyPhase phase(ImagesOf(list, "c").early);
      EarlyTokenService service(phase);
      ASSERT_TRUE(service.Start().has_value());
      g_service = &service;
      ASSERT_TRUE(service.CallbackOnSet(&kBaseTokenSpace, kDefaultStoreIdNumber, OnDefaultStoreId));
      UINT16 store_id = 1;
      UINTN size = sizeof(store_id);
      (void)service.SetInSpace(&kBaseTokenSpace, kDefaultStoreIdNumber, &store_id, size, false);
      if (const auto store = phase.GuidHob(kStoreSignature)) {
        EXPECT_LE(store->size(), buffer.size());
      }
    }
  }
}

TEST(EarlyTokenServiceStart, ADamagedImageGivesNoDatabase) {
  Bytes image = ImagesOf(List(), "c").early;
  const UINT32 too_long = static_cast<UINT32>(image.size() + 1);
  std::memcpy(image.data() + offsetof(PcdDatabaseHeader, InitLength), &too_long, 4);
  FakeEarlyPhase phase(image);
  EarlyTokenService service(phase);
  EXPECT_EQ(service.Start().error(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(service.Get(kCount, 4), 0u);
  UINTN number = 0;
  EXPECT_FALSE(service.GetNextToken(nullptr, &number).has_value());
}

}  // namespace
