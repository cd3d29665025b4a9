// Number words: what reads as a number, in which base, and where reading stops.
#include "shell/lib/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs tables of text, form and expected outcome through LooksLikeNumber and ParseNumberText, then
// checks the shortcuts that drop the error code. The forms steer both tables: force_hex reads
// digits as hexadecimal without a prefix, and stop_at_space lets other text follow the number.
// kAllOnes is the largest value that parses and also what NumberFromText returns on failure, so
// its callers cannot tell the two apart.
constexpr UINT64 kAllOnes = ~UINT64{0};

TEST(LooksLikeNumber, ChoosesTheBaseAndKnowsWhereTheNumberEnds) {
  struct Case {
    std::u16string text;
    NumberForm form;
    bool allow_colons;
    bool expected;
  };
  // Only the verdict counts here: "0x" passes without a digit after it, and "1f" is refused
  // although ParseNumberText reads "1F" as 31.
  const Case cases[] = {
      {u"-12", {}, false, true},    {u"x5", {}, false, false},  // 'x' needs a '0' before it
      {u"0x", {}, false, true},     {u"0x1f", {}, false, true},
      {u"1f", {}, false, false},    {u"1f", {.force_hex = true}, false, true},
      {u"12:30", {}, false, false}, {u"12:30", {}, true, true},
      {u"12 ab", {}, false, false}, {u"12 ab", {.stop_at_space = true}, false, true},
      {u"-", {}, false, false},     {u"", {}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeNumber(c.text, c.form, c.allow_colons), c.expected)
        << std::string(c.text.begin(), c.text.end());
  }
}

TEST(ParseNumberText, ReadsDecimalUnlessTheTextIsNotAndRefusesOverflow) {
  struct Case {
    std::u16string text;
    NumberForm form;
    EFI_STATUS status;
    UINT64 value;
  };
  // Text that is no number gives EFI_INVALID_PARAMETER, and overflow gives EFI_DEVICE_ERROR.
  // Sixteen F digits fill 64 bits exactly, so a seventeenth overflows.
  const Case cases[] = {
      {u"10", {}, EFI_SUCCESS, 10},
      {u"1F", {}, EFI_SUCCESS, 31},  // not decimal, so hexadecimal
      {u"0x10", {}, EFI_SUCCESS, 16},
      {u"10", {.force_hex = true}, EFI_SUCCESS, 16},
      {u"-5", {}, EFI_SUCCESS, 0},  // the sign is no digit
      {u"  42", {.stop_at_space = true}, EFI_SUCCESS, 42},
      {u"12 34", {.stop_at_space = true}, EFI_SUCCESS, 12},
      {u"18446744073709551615", {}, EFI_SUCCESS, kAllOnes},
      {u"18446744073709551616", {}, EFI_DEVICE_ERROR, 0},
      {u"FFFFFFFFFFFFFFFF", {}, EFI_SUCCESS, kAllOnes},
      {u"FFFFFFFFFFFFFFFFF", {}, EFI_DEVICE_ERROR, 0},
      {u"0x 5", {.stop_at_space = true}, EFI_INVALID_PARAMETER, 0},
      {u"zz", {}, EFI_INVALID_PARAMETER, 0},
      {u"12 34", {}, EFI_INVALID_PARAMETER, 0},
      {u"", {}, EFI_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    const auto value = ParseNumberText(c.text, c.form);
    const std::string label(c.text.begin(), c.text.end());
    if (c.status == EFI_SUCCESS) {
      ASSERT_TRUE(value.has_value()) << label;
      EXPECT_EQ(*value, c.value) << label;
    } else {
      ASSERT_FALSE(value.has_value()) << label;
      EXPECT_EQ(value.error(), c.status) << label;
    }
  }
}

TEST(NumberFromText, FoldsEveryFailureIntoAllOnes) {
  EXPECT_EQ(NumberFromText(u"zz"), kAllOnes);
  // This stops at the space by itself, where ParseNumberText needs stop_at_space in the form.
  EXPECT_EQ(NumberFromText(u"12 34"), 12u);
  EXPECT_EQ(NumberFromText(u"ff"), 255u);
  EXPECT_EQ(NumberFromText(u"FFFFFFFFFFFFFFFFF"), kAllOnes);
  EXPECT_TRUE(IsNumberText(u"0x1f", false));
  EXPECT_FALSE(IsNumberText(u"FFFFFFFFFFFFFFFFF", false));
}

}  // namespace
