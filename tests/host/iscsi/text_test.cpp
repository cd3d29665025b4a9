// Login text entries, numbers, hexadecimal byte strings and the CHAP digest.
#include <gtest/gtest.h>

#include <string>

#include "network/iscsi/lib/chap.h"
#include "network/iscsi/lib/key_value.h"

namespace {

using iscsi::KeyValueList;

// Borrows the string's bytes, so the string must outlive the view.
ByteView Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(KeyValueList, EachKeyIsTakenOnceAndLeftoversShow) {
  // The length is given because the text holds NULs, at which a plain literal would end. The
  // entries take 4, 3 and 4 bytes; the twelfth is a spare NUL that the parser must accept.
  const std::string text("A=1\0B=\0A=2\0\0", 12);
  auto list = KeyValueList::Parse(Bytes(text));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->Take("A"), "1");
  // An empty value is still a value, unlike the nullopt of a key that is absent.
  EXPECT_EQ(list->Take("B"), "");
  EXPECT_FALSE(list->AllTaken());
  // A repeated key is kept, and the second Take gives the later entry.
  EXPECT_EQ(list->Take("A"), "2");
  EXPECT_EQ(list->Take("A"), std::nullopt);
  // Keys are matched by case.
  EXPECT_EQ(list->Take("a"), std::nullopt);
  EXPECT_TRUE(list->AllTaken());
}

TEST(KeyValueList, MalformedTextIsAProtocolError) {
  // The first text has an entry without an equals sign, the second lacks the NUL after its last
  // entry.
  for (const std::string& text : {std::string("A=1\0B\0", 6), std::string("A=1\0B=2", 7)}) {
    EXPECT_EQ(KeyValueList::Parse(Bytes(text)).error(), EFI_PROTOCOL_ERROR);
  }
}

TEST(KeyValueWriter, RefusesAnEntryThatDoesNotFitAndWritesNothingOfIt) {
  // "N=0" and its NUL take 4 of the 12 bytes. The refused entry would need 13, and "K=v" then fits
  // right behind the first, which shows that the refusal did not move the length.
  uint8_t data[12];
  iscsi::KeyValueWriter writer(data);
  ASSERT_TRUE(writer.AddNumber("N", 0).has_value());
  EXPECT_EQ(writer.AddNumber("M", 4294967295u).error(), EFI_BUFFER_TOO_SMALL);
  ASSERT_TRUE(writer.Add("K", "v").has_value());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), writer.Length()),
            std::string("N=0\0K=v\0", 8));
}

TEST(ParseNumberText, DecimalAndPrefixedHexadecimal) {
  // The limits are the largest 32-bit value and one above it; a prefix without digits and a letter
  // in a decimal number are refused.
  const struct {
    const char* text;
    std::optional<uint32_t> value;
  } kCases[] = {
      {"0", 0},
      {"8192", 8192},
      {"0x0A", 10},
      {"0XfF", 255},
      {"4294967295", UINT32_MAX},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& test : kCases)
    EXPECT_EQ(iscsi::ParseNumberText(test.text), test.value) << test.text;
}

TEST(HexText, OddDigitStandsAloneAndCapacityIsChecked) {
  uint8_t bytes[4] = {};
  // Digits pair up from the left: AB makes one byte and the C left over becomes 0x0C.
  EXPECT_EQ(iscsi::HexTextToBinary("0xABC", bytes), 2u);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0x0C);
  // Five bytes for a buffer of four.
  EXPECT_EQ(iscsi::HexTextToBinary("0X0102030405", bytes).error(), EFI_PROTOCOL_ERROR);
  // The prefix may be missing.
  EXPECT_EQ(iscsi::HexTextToBinary("a1b2", bytes), 2u);
  EXPECT_EQ(bytes[1], 0xB2);

  // Just the prefix and six digits: no room for a NUL, so the result has to carry its own length.
  // One character less is refused.
  char text[8];
  const uint8_t value[] = {0x0F, 0xA0, 0x5C};
  EXPECT_EQ(iscsi::BinaryToHexText(value, text), "0x0FA05C");
  EXPECT_EQ(iscsi::BinaryToHexText(value, std::span(text, 7)).error(), EFI_BUFFER_TOO_SMALL);
}

TEST(ComputeChapResponse, IsTheDigestOfIdentifierSecretAndChallenge) {
  uint8_t challenge[16];
  for (int index = 0; index < 16; ++index) challenge[index] = static_cast<uint8_t>(index);
  std::array<uint8_t, 16> response;
  ASSERT_TRUE(iscsi::ComputeChapResponse(10, "twelve-bytes!", challenge, response).has_value());
  // Sixteen bytes give 34 characters with the prefix.
  char text[35];
  EXPECT_EQ(*iscsi::BinaryToHexText(response, text), "0xF71BCC00ACF9394A7C7DAD3E7551411E");
}

}  // namespace
