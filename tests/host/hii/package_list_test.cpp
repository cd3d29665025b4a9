// Building, publishing and withdrawing package lists, and listing their languages.
#include "base/hii/package_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/hii/strings.h"
#include "tests/host/hii/fake_firmware.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr EFI_GUID kListGuid = {
    0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// A block as an image stores it: its 32-bit length, then `size` bytes of packages.
Bytes Block(UINT32 length, uint8_t fill) {
  Bytes block(std::max<size_t>(length, 4), fill);
  std::memcpy(block.data(), &length, sizeof(length));
  return block;
}

class PackageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware_.InstallHii();
    firmware_.StartLibrary();
  }
  FakeFirmware firmware_;
};

TEST_F(PackageListTest, PublishJoinsTheBlocksUnderOneHeader) {
  const Bytes first = Block(0x104, 0x11);
  // Blocks sit in an image at any alignment.
  Bytes second_holder = Block(0x24, 0x22);
  second_holder.insert(second_holder.begin(), 0xEE);
  const ByteView second = ByteView(second_holder).subspan(1);
  EFI_HANDLE device = firmware_.NewHandle();

  EFI_HII_HANDLE handle = PublishPackageList(kListGuid, device, {first, second});
  ASSERT_NE(handle, nullptr);
  const auto& published = firmware_.hii_database.lists().at(handle);
  EXPECT_EQ(published.device, device);
  const Bytes& list = published.bytes;
  ASSERT_EQ(list.size(), 0x100u + 0x20u + 24u);
  EFI_HII_PACKAGE_LIST_HEADER header;
  std::memcpy(&header, list.data(), sizeof(header));
  EXPECT_EQ(header.PackageListGuid, kListGuid);
  EXPECT_EQ(header.PackageLength, list.size());
  EXPECT_EQ(list[20], 0x11);
  EXPECT_EQ(list[20 + 0x100 - 1], 0x11);
  EXPECT_EQ(list[20 + 0x100], 0x22);
  EXPECT_EQ(Bytes(list.end() - 4, list.end()), (Bytes{0x04, 0x00, 0x00, 0xDF}));
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u) << "the list is the database's copy";

  EXPECT_TRUE(WithdrawPackageList(handle).has_value());
  EXPECT_EQ(WithdrawPackageList(handle).error(), EFI_NOT_FOUND);
}

TEST_F(PackageListTest, NothingToPublishOrABadBlockNeverReachesTheDatabase) {
  const Bytes empty = Block(4, 0);
  const Bytes good = Block(8, 1);
  const Bytes short_length = Block(3, 0);
  const Bytes zero_length = Block(0, 0);
  Bytes past_its_bytes = Block(16, 0);
  past_its_bytes.resize(12);

  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {}), nullptr);
  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {empty, empty}), nullptr);
  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {good, short_length}), nullptr);
  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {zero_length, good}), nullptr);
  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {good, past_its_bytes}), nullptr);
  EXPECT_EQ(firmware_.hii_database.new_package_list_calls, 0u);
}

TEST_F(PackageListTest, ARefusalOrAFullPoolGivesNullAndLeaksNothing) {
  const Bytes block = Block(12, 7);
  firmware_.hii_database.refuse_with = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {block}), nullptr);
  firmware_.hii_database.refuse_with = EFI_SUCCESS;

  TheTestAllocator().FailAfter(0);
  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {block}), nullptr);
  TheTestAllocator().Reset();
  EXPECT_EQ(firmware_.hii_database.new_package_list_calls, 1u);
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

TEST_F(PackageListTest, ListPackageLanguagesCopiesTheLanguages) {
  EFI_HII_HANDLE list = firmware_.hii_strings.AddList("en-US;fr-FR");
  const auto languages = ListPackageLanguages(list);
  ASSERT_TRUE(languages);
  EXPECT_STREQ(languages.get(), "en-US;fr-FR");
  EXPECT_FALSE(ListPackageLanguages(nullptr));
}

// A driver dispatched before the HII database finds no protocol; nothing may call through it.
TEST(HiiWithoutProtocols, EveryRoutineGivesNothing) {
  FakeFirmware firmware;
  firmware.StartLibrary();
  const Bytes block = Block(12, 7);
  EXPECT_EQ(PublishPackageList(kListGuid, nullptr, {block}), nullptr);
  EXPECT_EQ(WithdrawPackageList(&firmware).error(), EFI_NOT_FOUND);
  EXPECT_FALSE(ListPackageLanguages(&firmware));
  EXPECT_FALSE(FetchHiiString(&firmware, 1));
  EXPECT_EQ(StoreHiiString(&firmware, 0, u"text", "en-US"), 0);
  EXPECT_EQ(firmware.LivePoolBuffers(), 0u);
}

}  // namespace
