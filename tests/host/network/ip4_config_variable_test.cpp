// The stored IPv4 settings: the layout peers of the variable rely on, and damaged variables.
#include "network/lib/ip4_config_variable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<UINT8> Encode(std::initializer_list<StoredConfigItem> items) {
  auto variable = EncodeConfigVariable({items.begin(), items.size()});
  EXPECT_TRUE(variable.has_value());
  return {variable->data(), variable->data() + variable->size()};
}

TEST(Ip4ConfigVariable, TheStaticPolicyAloneIsTwentyBytesWithItsDataAtTheEnd) {
  const UINT32 policy = 0;
  const auto bytes = Encode({{1, BytesOf(policy)}});
  const std::vector<UINT8> expected_tail = {16, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes[2], 1);  // one item
  EXPECT_EQ(std::vector<UINT8>(bytes.begin() + 4, bytes.end()), expected_tail);
}

TEST(Ip4ConfigVariable, ItemsComeBackInOrderWithTheirData) {
  const UINT32 policy = 0;
  const UINT8 manual[8] = {10, 0, 0, 5, 255, 255, 255, 0};
  const UINT8 dns[8] = {10, 0, 0, 3, 8, 8, 8, 8};
  const auto bytes = Encode({{1, BytesOf(policy)}, {2, manual}, {4, dns}});
  EXPECT_EQ(bytes.size(), 4u + 3 * 12 + 20);
  // The first item's data ends at the last byte.
  EXPECT_EQ(bytes.back(), 0);
  EXPECT_EQ(bytes[bytes.size() - 12], 10);
  auto items = DecodeConfigVariable(bytes);
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[1].DataType, 2u);
  EXPECT_EQ(std::vector<UINT8>((*items)[1].Data.begin(), (*items)[1].Data.end()),
            std::vector<UINT8>(std::begin(manual), std::end(manual)));
  EXPECT_EQ((*items)[2].Data.size(), 8u);
}

TEST(Ip4ConfigVariable, DamagedVariablesAreRefusedAndBadItemsSkipped) {
  const UINT32 policy = 1;
  auto bytes = Encode({{1, BytesOf(policy)}});
  auto flipped = bytes;
  flipped[19] ^= 1;
  EXPECT_EQ(DecodeConfigVariable(flipped).error(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(DecodeConfigVariable(ByteView{}).error(), EFI_VOLUME_CORRUPTED);

  // An item of type 9, and one whose data lies past the end, re-sealed with a sound checksum.
  auto reseal = [](std::vector<UINT8> variable) {
    variable[0] = variable[1] = 0;
    UINT32 sum = 0;
    for (size_t i = 0; i + 1 < variable.size(); i += 2) sum += variable[i] | variable[i + 1] << 8;
    if (variable.size() % 2) sum += variable.back();
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const UINT16 checksum = static_cast<UINT16>(~sum);
    variable[0] = static_cast<UINT8>(checksum);
    variable[1] = static_cast<UINT8>(checksum >> 8);
    return variable;
  };
  auto unknown = bytes;
  unknown[12] = 9;
  auto decoded = DecodeConfigVariable(reseal(unknown));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
  auto outside = bytes;
  outside[4] = 18;  // four bytes from offset 18 of 20
  decoded = DecodeConfigVariable(reseal(outside));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
  auto counted = bytes;
  counted[2] = 2;  // a second header that is not there
  EXPECT_EQ(DecodeConfigVariable(reseal(counted)).error(), EFI_VOLUME_CORRUPTED);
}

}  // namespace
