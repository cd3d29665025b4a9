// Reading and building HOB lists.
#include "base/hob_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds HOB lists in plain byte vectors and reads them back, checking both sides against each
// other. HobListBuilder writes a hand-off table and an end HOB, and each append moves that end
// along; HobReader and FindGuidHob then walk the bytes by the length in each header. The hand-off
// table holds absolute addresses, so its expected values are computed from the vector's data
// pointer, and the vector must stay in place while a builder uses it. Damaged lists are made by
// copying a good one and patching or cutting the copy.
constexpr EFI_GUID kFirst = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kSecond = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

std::vector<UINT16> Types(ByteView list) {
  std::vector<UINT16> types;
  HobReader reader(list);
  // Next has three outcomes: an error ends the loop condition, an empty optional marks the end of
  // the list and needs the break, and a view is a HOB. An error therefore yields the types read so
  // far, not a failure.
  while (auto hob = reader.Next()) {
    if (!*hob) break;
    types.push_back((*hob)->type);
  }
  return types;
}

TEST(HobListBuilder, AppendsBeforeTheEndAndKeepsTheHandOffTableInStep) {
  Bytes memory(512);
  auto builder = *HobListBuilder::Start(memory, BOOT_ON_S3_RESUME);
  MutableByteView data = *builder.AppendGuid(kFirst, 5);
  data[4] = 0x5A;
  ASSERT_TRUE(builder.Append(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU)).has_value());
  ASSERT_TRUE(builder.AppendGuid(kFirst, 1).has_value());
  EXPECT_EQ(Types(builder.List()),
            (std::vector<UINT16>{EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION,
                                 EFI_HOB_TYPE_CPU, EFI_HOB_TYPE_GUID_EXTENSION}));
  const auto table = LoadFrom<EFI_HOB_HANDOFF_INFO_TABLE>(builder.List());
  EXPECT_EQ(table.BootMode, BOOT_ON_S3_RESUME);
  // The field holds the address of the 8-byte end HOB itself, not the byte after it. Here the HOBs
  // take 56 + 32 + 16 + 32 bytes, so the end HOB is at offset 136 and free memory begins at 144.
  EXPECT_EQ(table.EfiEndOfHobList,
            reinterpret_cast<UINTN>(memory.data()) + builder.List().size() - 8);
  EXPECT_EQ(table.EfiFreeMemoryBottom, table.EfiEndOfHobList + 8);

  const auto first = **FindGuidHob(builder.List(), kFirst);
  EXPECT_EQ(first.data.size(), 8u);  // five bytes, rounded up to the HOB's multiple of 8
  EXPECT_EQ(first.data[4], 0x5A);
  // The third argument counts matches to pass over: 1 finds the second kFirst HOB, and 2 finds
  // nothing, which is an empty result and not an error.
  EXPECT_TRUE((*FindGuidHob(builder.List(), kFirst, 1)).has_value());
  EXPECT_FALSE((*FindGuidHob(builder.List(), kFirst, 2)).has_value());
  EXPECT_FALSE((*FindGuidHob(builder.List(), kSecond)).has_value());
}

TEST(HobListBuilder, AHobThatDoesNotFitLeavesTheListAsItWas) {
  Bytes memory(128);
  auto builder = *HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
  const Bytes before(builder.List().begin(), builder.List().end());
  EXPECT_EQ(builder.AppendGuid(kFirst, 100).error(), EFI_OUT_OF_RESOURCES);
  // 0x10000 is also more than the 16-bit length field of a HOB header can express, so a length cut
  // to 16 bits would look small enough to fit.
  EXPECT_EQ(builder.AppendGuid(kFirst, 0x10000).error(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bytes(builder.List().begin(), builder.List().end()), before);
  // The table (56) and the end HOB (8) use 64 of the 128 bytes. A GUID HOB with 40 bytes of data
  // needs 8 + 16 + 40 = 64, the whole remainder.
  EXPECT_TRUE(builder.AppendGuid(kFirst, 40).has_value());  // exactly fills it
  EXPECT_EQ(builder.List().size(), memory.size());
}

TEST(HobListBuilder, ContinuesAListThatMoved) {
  Bytes memory(256);
  auto builder = *HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
  ASSERT_TRUE(builder.AppendGuid(kFirst, 8).has_value());
  // The copy's hand-off table still holds addresses inside the old vector, so Continue cannot take
  // them as they are; after the append the end must be an address in the new one.
  Bytes moved(memory);
  auto continued = *HobListBuilder::Continue(moved);
  ASSERT_TRUE(continued.AppendGuid(kSecond, 8).has_value());
  EXPECT_TRUE((**FindGuidHob(continued.List(), kFirst)).data.size() == 8);
  EXPECT_TRUE((*FindGuidHob(continued.List(), kSecond)).has_value());
  EXPECT_EQ(LoadFrom<EFI_HOB_HANDOFF_INFO_TABLE>(continued.List()).EfiEndOfHobList,
            reinterpret_cast<UINTN>(moved.data()) + continued.List().size() - 8);
}

// DXE and SMM find the list by its start alone; its hand-off table gives the end.
TEST(HobListAt, TheHandOffTableGivesTheListsLength) {
  Bytes memory(512);
  auto builder = *HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
  ASSERT_TRUE(builder.AppendGuid(kFirst, 5).has_value());
  const auto list = HobListAt(memory.data());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->data(), memory.data());
  EXPECT_EQ(list->size(), builder.List().size());
  EXPECT_TRUE(FindGuidHob(*list, kFirst)->has_value());

  EXPECT_EQ(HobListAt(nullptr).error(), EFI_NOT_FOUND);
  const Bytes zeros(64, 0);
  EXPECT_EQ(HobListAt(zeros.data()).error(), EFI_NOT_FOUND) << "no hand-off table first";
  auto table = LoadFrom<EFI_HOB_HANDOFF_INFO_TABLE>(memory);
  // An end HOB at start - 8 would give a length of zero if the 8 bytes of the end HOB were simply
  // added to the difference.
  table.EfiEndOfHobList = reinterpret_cast<UINTN>(memory.data()) - 8;
  std::memcpy(memory.data(), &table, sizeof(table));
  EXPECT_EQ(HobListAt(memory.data()).error(), EFI_NOT_FOUND) << "an end before the start";
}

TEST(HobReader, ADamagedListEndsTheWalkWithAnError) {
  Bytes memory(256);
  auto builder = *HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
  ASSERT_TRUE(builder.AppendGuid(kFirst, 16).has_value());
  const Bytes good(builder.List().begin(), builder.List().end());
  const size_t guid_hob = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  const struct {
    const char* what;
    size_t at;
    UINT16 length;
    size_t keep;
  } kDamage[] = {
      {"a length below the header", guid_hob + 2, 4, good.size()},
      {"a length past the list", guid_hob + 2, 0x200, good.size()},
      {"no end HOB", guid_hob + 2, 40, good.size() - 8},
      {"a header cut short", 0, 56, guid_hob + 4},
  };
  for (const auto& damage : kDamage) {
    Bytes list(good.data(), good.data() + damage.keep);
    std::memcpy(list.data() + damage.at, &damage.length, sizeof(damage.length));
    HobReader reader(list);
    Result<std::optional<HobView>> hob = std::optional<HobView>();
    do {
      hob = reader.Next();
    } while (hob.has_value() && hob->has_value());
    EXPECT_EQ(hob.error(), EFI_VOLUME_CORRUPTED) << damage.what;
    // kSecond is not in the list, so the search cannot stop at an early match and has to reach the
    // damage.
    EXPECT_FALSE(FindGuidHob(list, kSecond).has_value()) << damage.what;
  }
}

TEST(HobReader, AGuidHobTooShortForItsNameIsDamage) {
  Bytes memory(128);
  auto builder = *HobListBuilder::Start(memory, BOOT_WITH_FULL_CONFIGURATION);
  // 16 bytes leave 8 after the header, half of the GUID that a HOB of this type must begin with.
  ASSERT_TRUE(builder.Append(EFI_HOB_TYPE_GUID_EXTENSION, 16).has_value());
  EXPECT_EQ(FindGuidHob(builder.List(), kFirst).error(), EFI_VOLUME_CORRUPTED);
}

}  // namespace
