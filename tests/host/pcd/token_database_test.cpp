// The database image and its lookups, over images that the build's own tool makes.
#include "pcd/lib/token_database.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/pcd/token_test_support.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr char kList[] = R"(
configurations c
[early]
Flag         BOOLEAN   TRUE       1
Byte         UINT8     0x12       2
Word         UINT16    0x1234     3
Count        UINT32    64         4
Address      UINT64    0          5
Text         VOID*[8]  "ab"       6
Wide         VOID*[8]  L"hi"      7
Backed       UINT32    7          8   variable=L"Setup" vendor={3E1D5A7C-01B2-4C3D-9E8F-706152433425} offset=4
BackedText   VOID*[8]  "xy"       9   variable=L"Setup" vendor={3E1D5A7C-01B2-4C3D-9E8F-706152433425} offset=8 readonly
InVpd        VOID*[4]  {0}        10  vpd=0x10
Byte11       UINT8     3          11
[early space BaseTokenSpace {A1AFF049-FDEB-442A-B320-13AB4CB72BBC}]
DefaultStoreId UINT16  0          0x30004
VpdBase      UINT64    0          0x30006
[early space Other {5A6B7C8D-1E2F-4031-A2B3-C4D5E6F70819}]
OtherA       UINT8     1          1
[early space BaseTokenSpace {A1AFF049-FDEB-442A-B320-13AB4CB72BBC}]
Extra        UINT8     5          0x30007
[sku 7]
Count        32
Text         "sku"
)";

// The working database of an image: its default part, then the zero area.
Bytes Working(const Bytes& image) {
  PcdDatabaseHeader header;
  std::memcpy(&header, image.data(), sizeof(header));
  Bytes working(image.begin(), image.begin() + header.InitLength);
  working.resize(header.InitLength + header.ZeroAreaSize, 0);
  return working;
}

class TokenDatabaseTest : public testing::Test {
 protected:
  TokenDatabaseTest() : image_(ImagesOf(kList, "c").early), working_(Working(image_)) {}

  TokenDatabase Open() { return *TokenDatabase::Open(working_); }

  template <typename T>
  T Read(TokenDatabase& database, UINTN number, VariableReader* variables = nullptr) {
    T value{};
    const void* at = LocateValue(database, number, sizeof(T), 0, variables);
    EXPECT_NE(at, nullptr) << "token " << number;
    if (at != nullptr) std::memcpy(&value, at, sizeof(T));
    return value;
  }

  Bytes image_;
  Bytes working_;
};

TEST_F(TokenDatabaseTest, EveryKindOfTokenReadsAsTheListDeclaresIt) {
  TokenDatabase database = Open();
  EXPECT_EQ(database.TokenCount(), 15u);
  EXPECT_EQ(database.PlainTokenCount(), 11u);
  EXPECT_EQ(Read<UINT8>(database, 1), 1);
  EXPECT_EQ(Read<UINT8>(database, 2), 0x12);
  EXPECT_EQ(Read<UINT16>(database, 3), 0x1234);
  EXPECT_EQ(Read<UINT32>(database, 4), 64u);
  EXPECT_EQ(Read<UINT64>(database, 5), 0u);
  EXPECT_STREQ(static_cast<const char*>(LocateValue(database, 6, 0, 0, nullptr)), "ab");
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(LocateValue(database, 7, 0, 0, nullptr))),
            u"hi");
  EXPECT_EQ(Read<UINT32>(database, 8), 7u);  // no variable service: the default

  const struct {
    UINTN number;
    EFI_PCD_TYPE type;
    UINTN size;
  } kInfo[] = {{1, EFI_PCD_TYPE_BOOL, 1}, {2, EFI_PCD_TYPE_8, 1},   {3, EFI_PCD_TYPE_16, 2},
               {4, EFI_PCD_TYPE_32, 4},   {5, EFI_PCD_TYPE_64, 8},  {6, EFI_PCD_TYPE_PTR, 3},
               {7, EFI_PCD_TYPE_PTR, 6},  {9, EFI_PCD_TYPE_PTR, 3}, {10, EFI_PCD_TYPE_PTR, 4}};
  for (const auto& info : kInfo) {
    EXPECT_EQ(database.Word(info.number)->Type(), info.type) << "token " << info.number;
    EXPECT_EQ(database.SizeOf(info.number), info.size) << "token " << info.number;
  }
  CHAR8* name = *database.BuildName(4, false);
  EXPECT_STREQ(name, "PlatformTokens.Count");
  CurrentAllocator().Release(name);
  name = *database.BuildName(13, true);
  EXPECT_STREQ(name, "BaseTokenSpace");
  CurrentAllocator().Release(name);
}

TEST_F(TokenDatabaseTest, NumbersOutsideTheDatabaseHaveNoValue) {
  TokenDatabase database = Open();
  for (UINTN number : {UINTN{0}, UINTN{16}, UINTN{0xFFFF}}) {
    EXPECT_EQ(LocateValue(database, number, 4, 0, nullptr), nullptr);
    EXPECT_EQ(database.SizeOf(number), 0u);
    EXPECT_FALSE(database.Word(number).has_value());
  }
}

TEST_F(TokenDatabaseTest, VariableBackedValuesComeFromTheVariableWhenItIsLongEnough) {
  FakeVariables variables;
  TokenDatabase database = Open();
  // Too short for the 4-byte value at offset 4: the default stays.
  variables.Put(u"Setup", kSetupVendor, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(Read<UINT32>(database, 8, &variables), 7u);
  variables.Put(u"Setup", kSetupVendor, {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 'Q'});
  EXPECT_EQ(Read<UINT32>(database, 8, &variables), 0x11223344u);
  // A buffer takes only what the variable holds after its offset: here one byte.
  const auto* text = static_cast<const char*>(LocateValue(database, 9, 0, 0, &variables));
  EXPECT_EQ(std::string(text, 3), std::string("Qy\0", 3));
}

TEST_F(TokenDatabaseTest, AFailedVariableReadLeavesTheDefault) {
  TokenDatabase database = Open();
  FakeVariables variables;
  variables.Put(u"Setup", kSetupVendor, {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11});
  variables.fail_reads_after = 1;  // the size is told, the data cannot be read
  EXPECT_EQ(Read<UINT32>(database, 8, &variables), 7u);
  variables.fail_reads_after = -1;
  ForEachAllocationFailure(
      [&] { return Read<UINT32>(database, 8, &variables); },
      [](UINT32 value, bool starved) { EXPECT_EQ(value, starved ? 7u : 0x11223344u); });
}

TEST_F(TokenDatabaseTest, APointerInTheVpdAlwaysHasItsMaximumSize) {
  TokenDatabase database = Open();
  EXPECT_EQ(database.PointerSize(10)->CurrentSize, 4);
  UINTN size = 2;
  EXPECT_FALSE(database.SetPointerSize(10, size));
  EXPECT_EQ(size, 2u);
  // Without a VPD base there is nothing to point at.
  EXPECT_EQ(LocateValue(database, 10, 0, 0, nullptr), nullptr);
  uint8_t region[0x20] = {};
  region[0x10] = 0xAB;
  const auto* value = static_cast<const uint8_t*>(
      LocateValue(database, 10, 0, reinterpret_cast<UINTN>(region), nullptr));
  EXPECT_EQ(value, region + 0x10);
}

TEST_F(TokenDatabaseTest, APointerSizeAboveTheMaximumIsRefusedAndReportsTheMaximum) {
  TokenDatabase database = Open();
  UINTN size = 9;
  EXPECT_FALSE(database.SetPointerSize(6, size));
  EXPECT_EQ(size, 8u);
  size = 5;
  EXPECT_TRUE(database.SetPointerSize(6, size));
  EXPECT_EQ(database.SizeOf(6), 5u);
  EXPECT_EQ(database.SizeOf(7), 6u);  // the next pointer token's entry is its own
}

TEST_F(TokenDatabaseTest, TokenSpacesAreWalkedInMapOrder) {
  TokenDatabase database = Open();
  EXPECT_EQ(database.LookupSpaceToken(kBaseTokenSpace, 0x30006), 13u);
  EXPECT_EQ(database.LookupSpaceToken(kOtherSpace, 1), 14u);
  EXPECT_EQ(database.LookupSpaceToken(kOtherSpace, 2), 0u);

  std::vector<UINTN> walked;
  UINTN number = 0;
  while (database.NextSpaceToken(kBaseTokenSpace, number).has_value()) walked.push_back(number);
  EXPECT_EQ(walked, (std::vector<UINTN>{0x30004, 0x30006, 0x30007}));  // Other is passed over
  EXPECT_EQ(number, 0u);
  number = 0x30005;
  EXPECT_EQ(database.NextSpaceToken(kBaseTokenSpace, number).error(), EFI_NOT_FOUND);
  EXPECT_EQ(number, 0x30005u);

  const EFI_GUID* space = nullptr;
  ASSERT_TRUE(database.NextTokenSpace(space).has_value());
  EXPECT_EQ(*space, kBaseTokenSpace);
  ASSERT_TRUE(database.NextTokenSpace(space).has_value());
  EXPECT_EQ(*space, kOtherSpace);
  EXPECT_EQ(database.NextTokenSpace(space).error(), EFI_NOT_FOUND);
  EXPECT_EQ(space, nullptr);
}

TEST_F(TokenDatabaseTest, ASkuIsAppliedFromItsRecordOnly) {
  TokenDatabase database = Open();
  EXPECT_TRUE(database.IsSelectableSku(7));
  EXPECT_FALSE(database.IsSelectableSku(8));
  EXPECT_FALSE(ApplySkuDeltas(image_, 8, database));
  ASSERT_TRUE(ApplySkuDeltas(image_, 7, database));
  EXPECT_EQ(Read<UINT32>(database, 4), 32u);
  EXPECT_STREQ(static_cast<const char*>(LocateValue(database, 6, 0, 0, nullptr)), "sku");
  EXPECT_EQ(database.SizeOf(6), 4u);
}

TEST_F(TokenDatabaseTest, SkuRecordsForADefaultStoreOrTooShortAreNeverApplied) {
  PcdDatabaseHeader header;
  std::memcpy(&header, image_.data(), sizeof(header));
  const size_t record = AlignUp(header.InitLength, 8);
  Bytes for_store = image_;
  const UINT64 store = 1;
  std::memcpy(for_store.data() + record + offsetof(SkuDeltaHead, DefaultStoreId), &store, 8);
  TokenDatabase database = Open();
  EXPECT_FALSE(ApplySkuDeltas(for_store, 7, database));

  Bytes short_record = image_;
  const UINT32 length = 0;
  std::memcpy(short_record.data() + record + offsetof(SkuDeltaHead, RecordLength), &length, 4);
  EXPECT_FALSE(ApplySkuDeltas(short_record, 7, database));
  EXPECT_EQ(Read<UINT32>(database, 4), 64u);
}

TEST_F(TokenDatabaseTest, AnImageWithoutNamesGivesNone) {
  const UINT32 none = 0;
  std::memcpy(working_.data() + offsetof(PcdDatabaseHeader, NamesAt), &none, sizeof(none));
  TokenDatabase database = Open();
  EXPECT_EQ(*database.BuildName(4, false), nullptr);
}

TEST_F(TokenDatabaseTest, TheEmptyHeaderIsAnEmptyDatabase) {
  Bytes empty(sizeof(PcdDatabaseHeader), 0);
  auto database = TokenDatabase::Open(empty);
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(database->TokenCount(), 0u);
  UINTN number = 0;
  EXPECT_FALSE(database->NextSpaceToken(kBaseTokenSpace, number).has_value());
  EXPECT_EQ(database->LookupSpaceToken(kBaseTokenSpace, 0x30004), 0u);
}

// Whatever a byte of the database holds, no lookup reaches outside it (the sanitizers watch).
TEST_F(TokenDatabaseTest, NoByteOfADamagedDatabaseLetsALookupOutside) {
  FakeVariables variables;
  variables.Put(u"Setup", kSetupVendor, Bytes(16, 0x5A));
  for (size_t at = 0; at < working_.size(); ++at) {
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x80}}) {
      Bytes damaged = working_;
      damaged[at] ^= value;
      auto database = TokenDatabase::Open(damaged);
      if (!database.has_value()) continue;
      for (UINTN number = 0; number <= database->TokenCount() + 1; ++number) {
        LocateValue(*database, number, 8, 0, &variables);
        LocateValue(*database, number, 0, 0, &variables);
        UINTN size = 3;
        database->SetPointerSize(number, size);
        if (auto name = database->BuildName(number, false); name.has_value()) {
          CurrentAllocator().Release(*name);
        }
      }
      // A damaged map may repeat a number, so the walks are bounded here.
      UINTN space_number = 0;
      for (int step = 0; step < 20 && database->NextSpaceToken(kBaseTokenSpace, space_number);
           ++step) {
      }
      const EFI_GUID* space = nullptr;
      for (int step = 0; step < 20 && database->NextTokenSpace(space); ++step) {
      }
      ApplySkuDeltas(image_, 7, *database);
    }
  }
}

}  // namespace
