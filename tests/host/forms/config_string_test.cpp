// Configuration strings: the header of a buffer varstore, the comparison of headers, and the
// checked reading of headers and blocks.
#include "ui/forms/lib/config_string.h"

#include <gtest/gtest.h>

#include "tests/host/forms/screen_model.h"

namespace {

// The first three fields are stored with their low byte first, so the header text of this GUID
// starts with c7372264 and not with 642237c7; the last eight bytes keep the order they have here.
constexpr EFI_GUID kBmmGuid = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};

std::string Text(const WideString& text) { return Utf8(text.View()); }

TEST(ConfigHeader, IsLowerCaseHexInMemoryOrder) {
  const auto header = BuildConfigHeader(kBmmGuid, u"BmmData", ByteView());
  ASSERT_TRUE(header.has_value());
  // Each character of the name becomes four hex digits, so B is 0042. An empty path still leaves
  // the PATH= label, which the header match needs as the end of the name.
  EXPECT_EQ(Text(*header),
            "GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=");

  // Path bytes are written in the order they are stored, two digits each, so 01 04 14 gives
  // 010414. A block's value runs the other way, last byte first.
  const uint8_t path[] = {0x01, 0x04, 0x14, 0x00, 0xAB, 0x7F, 0xFF, 0x04, 0x00};
  const auto with_path = BuildConfigHeader(kBmmGuid, u"A", ByteView(path));
  EXPECT_EQ(Text(*with_path),
            "GUID=c7372264d4352d47836512e0ccf27a22&NAME=0041&PATH=010414"
            "00ab7fff0400");

  // 3576 is 0xDF8. The width is padded to sixteen digits and, unlike the header, uses upper case.
  const auto request = BuildWholeBufferRequest(u"GUID=x", 3576);
  EXPECT_EQ(Text(*request), "GUID=x&OFFSET=0&WIDTH=0000000000000DF8");
}

TEST(ConfigHeader, MatchesOnGuidAndNameButNotOnPath) {
  // The part that has to match. Each case below adds its own tail, so a different result comes
  // from the tail or from the name asked for.
  const std::u16string own =
      u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061";
  EXPECT_TRUE(IsConfigHeaderMatch(own + u"&PATH=0104140000", kBmmGuid, u"BmmData"));
  // Neither another path nor the block elements after it affect the match.
  EXPECT_TRUE(IsConfigHeaderMatch(own + u"&PATH=7fff0400&OFFSET=0&WIDTH=2", kBmmGuid, u"BmmData"));
  // Only the last letter differs, 0061 against 0041.
  EXPECT_FALSE(IsConfigHeaderMatch(own + u"&PATH=", kBmmGuid, u"BmmDatA"));
  EXPECT_FALSE(IsConfigHeaderMatch(
      u"GUID=C7372264D4352D47836512E0CCF27A22&NAME=0042006d006d0044006100740061&PATH=", kBmmGuid,
      u"BmmData"))
      << "the comparison keeps case";
  EXPECT_FALSE(IsConfigHeaderMatch(own, kBmmGuid, u"BmmData")) << "no PATH to stop the NAME";
  // The values of A are equal, but the second string has no &B= to end its element, and that alone
  // makes the comparison fail.
  EXPECT_FALSE(CompareConfigElement(u"A=1&B=2", u"A=1", u"A=", u"&B="));
}

TEST(ConfigStringReader, ReadsAHeaderAndItsBlocks) {
  const std::u16string text =
      u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0041&PATH=7fff0400"
      u"&OFFSET=0&WIDTH=0000000000000002&VALUE=0102&OFFSET=10&WIDTH=1";
  ConfigStringReader reader(text);
  const auto header = reader.ReadHeader();
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->Guid, kBmmGuid);
  EXPECT_EQ(header->Name.View(), u"A");
  EXPECT_EQ(header->Path.size(), 4u);
  // The result has two layers: the outer one is missing when the string is damaged, the inner one
  // when there are no more blocks. Both have to be tested before a block is used.
  const auto first = reader.NextBlock();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->Offset, 0u);
  EXPECT_EQ((*first)->Width, 2u);
  EXPECT_EQ(*(*first)->Value, u"0102");
  const auto second = reader.NextBlock();
  ASSERT_TRUE(second.has_value() && second->has_value());
  // Numbers are hexadecimal, so OFFSET=10 is 16.
  EXPECT_EQ((*second)->Offset, 16u);
  EXPECT_FALSE((*second)->Value.has_value());
  // At the end of the text the outer result still holds a value; only the block inside it is
  // missing.
  EXPECT_FALSE(reader.NextBlock()->has_value());

  uint8_t block[2];
  ASSERT_TRUE(DecodeConfigValue(u"0102", block).has_value());
  EXPECT_EQ(block[0], 0x02) << "the last digits are the first byte";
  EXPECT_EQ(block[1], 0x01);
  // A single digit is accepted, and the bytes it does not reach are set to zero: block[1] still
  // held 0x01 from the decoding before.
  ASSERT_TRUE(DecodeConfigValue(u"a", block).has_value());
  EXPECT_EQ(block[0], 0x0A);
  EXPECT_EQ(block[1], 0x00);
  // Three bytes of digits do not fit the two bytes of the block.
  EXPECT_FALSE(DecodeConfigValue(u"010203", block).has_value());
}

TEST(ConfigStringReader, RefusesDamagedStringsWhereTheFaultIs) {
  // This header is 53 characters long: &NAME starts at 37, &PATH at 47, and whatever a case
  // appends at 53.
  const std::u16string header = u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0041&PATH=";
  // Each string is paired with the place where checking must stop. That is the start of the
  // element or block at fault, or the end of the text when something is missing: after &OFFSET=0
  // the missing width is reported at 53 + 9 = 62. The offset of seventeen digits is 2^64, one more
  // than 64 bits can hold.
  const std::pair<std::u16string, size_t> damaged[] = {
      {u"NAME=0041", 0},
      {u"GUID=c7372264&NAME=0041&PATH=", 0},
      {u"GUID=x7372264d4352d47836512e0ccf27a22&NAME=0041&PATH=", 0},
      {u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=041&PATH=", 37},
      {u"GUID=c7372264d4352d47836512e0ccf27a22&PATH=", 37},
      {header + u"7ff", 47},
      {header + u"&OFFSET=&WIDTH=2", 53},
      {header + u"&OFFSET=0", 62},
      {header + u"&OFFSET=0&WIDTH=1&VALUE=0102", 53},
      {header + u"&OFFSET=10000000000000000&WIDTH=1", 53},
      {header + u"&OFFSET=0&WIDTH=1&VALUE=01junk", 70},
      {header + u"&GUID=c7372264d4352d47836512e0ccf27a22&NAME=0041", 101},
  };
  for (const auto& [text, position] : damaged) {
    size_t fault = 0;
    EXPECT_EQ(CheckConfigString(text, &fault).error(), EFI_INVALID_PARAMETER) << Utf8(text);
    EXPECT_EQ(fault, position) << Utf8(text);
  }
  // One string may hold several headers with their blocks, joined by &. The caller may pass null
  // when it does not want the position.
  EXPECT_TRUE(
      CheckConfigString(header + u"&OFFSET=0&WIDTH=1&" + header + u"&OFFSET=1&WIDTH=1", nullptr)
          .has_value());
}

}  // namespace
