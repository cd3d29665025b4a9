// The Unicode collation protocols for English, called through their tables as a FAT driver or
// the shell calls them.
#include "platform/collation/unicode_collation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The two protocol pointers are taken from collation_ by their initialisers, so it must stay
// declared before them.
class UnicodeCollation : public ::testing::Test {
 protected:
  collation::UnicodeCollation collation_;
  EFI_UNICODE_COLLATION_PROTOCOL* old_ = collation_.Iso639();
  EFI_UNICODE_COLLATION2_PROTOCOL* new_ = collation_.Rfc4646();

  // The arguments are taken by value because the protocol wants pointers to characters that are
  // not const.
  bool Match(std::u16string text, std::u16string pattern) {
    return new_->MetaiMatch(new_, text.data(), pattern.data()) != FALSE;
  }
};

TEST_F(UnicodeCollation, BothProtocolsNameTheirLanguagesAndShareTheFunctions) {
  EXPECT_STREQ(old_->SupportedLanguages, "eng");
  EXPECT_STREQ(new_->SupportedLanguages, "en");
  std::u16string a = u"readme.TXT", b = u"README.txt";
  EXPECT_EQ(old_->StriColl(old_, a.data(), b.data()), 0);
  EXPECT_EQ(new_->StriColl(new_, a.data(), b.data()), 0);
}

TEST_F(UnicodeCollation, ComparesWithoutCaseAndOrdersByTheUpperCase) {
  struct Case {
    std::u16string first, second;
    int sign;
  } cases[] = {
      {u"abc", u"ABD", -1},
      {u"b", u"A", 1},
      {u"ab", u"abc", -1},
      {u"", u"", 0},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},  // Latin-1 letters
      {u"_", u"a", 1},  // '_' (0x5F) sorts after 'A' (0x41), as the upper case decides
  };
  for (Case& each : cases) {
    const INTN order = new_->StriColl(new_, each.first.data(), each.second.data());
    // The protocol promises the sign of the result and not its size, so any number is first
    // reduced to -1, 0 or 1.
    EXPECT_EQ((order > 0) - (order < 0), each.sign)
        << std::string(each.first.begin(), each.first.end());
  }
}

TEST_F(UnicodeCollation, MatchesStarsQuestionMarksAndSets) {
  struct Case {
    std::u16string text, pattern;
    bool matches;
  } cases[] = {
      {u"BOOTX64.EFI", u"*.efi", true},
      {u"boot.efi.bak", u"*.efi", false},
      {u"a", u"?", true},
      {u"", u"?", false},
      {u"", u"*", true},
      {u"abc", u"a*b*c*", true},
      {u"abcbd", u"a*bd", true},
      {u"x1", u"[a-z]1", true},
      {u"X1", u"[a-z]1", true},
      {u"51", u"[a-z]1", false},
      {u"b", u"[abc]", true},
      {u"-", u"[a-]", true},
      {u"a", u"[a", false},
      {u"fs0", u"FS[0-9]", true},
      {u"\u00E9", u"\u00C9", true},
  };
  // In "abcbd" against "a*bd" the star first stops at the b before c, fails there and has to take
  // more text. A dash at the end of a set stands for itself, and a set without its closing bracket
  // matches nothing.
  for (const Case& each : cases) {
    EXPECT_EQ(Match(each.text, each.pattern), each.matches)
        << std::string(each.text.begin(), each.text.end()) << " / "
        << std::string(each.pattern.begin(), each.pattern.end());
  }
}

TEST_F(UnicodeCollation, ChangesCaseOfLatinLettersOnly) {
  // The multiplication and division signs lie among the accented letters but have no case. U+00FF
  // stays as well, because its capital is outside Latin-1.
  std::u16string text = u"Abc\u00E9\u00D7\u00F7\u00FF1_z";
  new_->StrUpr(new_, text.data());
  EXPECT_EQ(text, u"ABC\u00C9\u00D7\u00F7\u00FF1_Z");
  old_->StrLwr(old_, text.data());
  EXPECT_EQ(text, u"abc\u00E9\u00D7\u00F7\u00FF1_z");
}

TEST_F(UnicodeCollation, ConvertsBetweenNamesAndShortNameCharacters) {
  char fat[8];
  std::memset(fat, ' ', sizeof(fat));
  std::u16string plain = u"kernel";
  // The result is TRUE when a character had to be replaced, not when the call succeeded.
  EXPECT_FALSE(new_->StrToFat(new_, plain.data(), 8, fat));
  EXPECT_EQ(std::string(fat, 8), "KERNEL  ");  // the caller's padding stays

  std::memset(fat, ' ', sizeof(fat));
  std::u16string odd = u"a+b.c d\u4E2D";
  // The plus sign and the Chinese character become '_', while the dot and the space are dropped,
  // which leaves six characters.
  EXPECT_TRUE(new_->StrToFat(new_, odd.data(), 8, fat));
  EXPECT_EQ(std::string(fat, 8), "A_BCD_  ");

  // The fourth byte lies beyond the size of 3 and must keep its dot. Cutting a name short does not
  // count as a replacement.
  char small[4] = {'.', '.', '.', '.'};
  std::u16string longer = u"abcdefgh";
  EXPECT_FALSE(new_->StrToFat(new_, longer.data(), 3, small));
  EXPECT_EQ(std::string(small, 4), "ABC.");

  char bytes[] = {'R', 'E', 'A', 'D', static_cast<char>(0xE9), 0, 'X'};
  char16_t out[8];
  new_->FatToStr(new_, sizeof(bytes), bytes, out);
  // The zero byte ends the text before the given size does, so 'X' is not converted.
  EXPECT_EQ(std::u16string(out), u"READ\u00E9");
  // Here the size ends it first, and the terminator must be written over the longer text left by
  // the call before.
  new_->FatToStr(new_, 3, bytes, out);
  EXPECT_EQ(std::u16string(out), u"REA");
}

}  // namespace
