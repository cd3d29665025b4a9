// Choosing the best supported language for a list of wishes, in both list forms.
#include "base/language.h"

#include <gtest/gtest.h>

#include "tests/host/hii/fake_firmware.h"
#include "tests/host/support/test_allocator.h"
#include "uefi/global_variable.h"

namespace {

struct MatchCase {
  const char* supported;
  LanguageForm form;
  std::initializer_list<std::string_view> candidates;
  const char* expected;  // null for no match
};

TEST(FindBestLanguage, PicksTheFirstSupportedCodeThatBeginsWithACandidate) {
  constexpr auto kRfc = LanguageForm::kRfc4646;
  constexpr auto kIso = LanguageForm::kIso639;
  const MatchCase cases[] = {
      {"en;fr;en-US;fr-FR", kRfc, {"fr-FR"}, "fr-FR"},
      {"en;fr;en-US;fr-FR", kRfc, {"en-US;fr"}, "en-US"},
      {"en;fr;en-US;fr-FR", kRfc, {"en-GB"}, "en"},
      {"en;fr;en-US;fr-FR", kRfc, {"x"}, nullptr},
      {"en;fr;en-US;fr-FR", kRfc, {"", "fr"}, "fr"},
      {"en;fr;en-US;fr-FR", kRfc, {"de", "de-AT", "fr-CA"}, "fr"},
      // The shorter supported code cannot hold the candidate; the longer one that begins with it
      // comes first.
      {"en-US;en", kRfc, {"en"}, "en-US"},
      // Cut at every '-' in turn, and only there: en never becomes e.
      {"zh;zh-Hant", kRfc, {"zh-Hant-TW"}, "zh-Hant"},
      {"e", kRfc, {"en-US"}, nullptr},
      {"fr", kRfc, {"f"}, "fr"},
      {";;de;;", kRfc, {"de"}, "de"},
      {"", kRfc, {"en"}, nullptr},
      {"engfra", kIso, {"fra"}, "fra"},
      {"engfra", kIso, {"fr"}, "fra"},
      {"engfra", kIso, {"deu"}, nullptr},
      {"engfra", kIso, {"deu", "eng"}, "eng"},
      {"engfra", kIso, {"english"}, "eng"},
      {"engfr", kIso, {"fr"}, nullptr},  // a partial code at the end is no code
  };
  for (const MatchCase& c : cases) {
    const auto best = FindBestLanguage(c.supported, c.form, c.candidates);
    if (c.expected == nullptr) {
      EXPECT_FALSE(best.has_value()) << c.supported << " gave " << *best;
    } else {
      EXPECT_EQ(best.value_or("<none>"), c.expected) << c.supported;
    }
  }
}

class PreferredLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { firmware_.StartLibrary(); }
  void SetPlatformLang(const std::string& value, bool terminated = true) {
    Bytes bytes(value.begin(), value.end());
    if (terminated) bytes.push_back(0);
    firmware_.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, bytes);
  }
  static std::string Text(const Pooled<CHAR8>& text) { return text ? text.get() : "<null>"; }
  FakeFirmware firmware_;
};

TEST_F(PreferredLanguageTest, FallsBackToPlatformLangAndThenTheFirstCode) {
  EXPECT_EQ(Text(SelectPreferredLanguage("en-US;fr-FR", nullptr)), "en-US");
  EXPECT_EQ(Text(SelectPreferredLanguage("en-US;fr-FR", "de")), "en-US");
  SetPlatformLang("fr-FR");
  EXPECT_EQ(Text(SelectPreferredLanguage("en-US;fr-FR", nullptr)), "fr-FR");
  EXPECT_EQ(Text(SelectPreferredLanguage("en-US;fr-FR", "en")), "en-US");
  EXPECT_EQ(Text(SelectPreferredLanguage("", nullptr)), "<null>");
}

TEST_F(PreferredLanguageTest, AnUnterminatedPlatformLangIsReadOnlyToItsEnd) {
  SetPlatformLang("fr", false);
  EXPECT_EQ(Text(SelectPreferredLanguage("en-US;fr-FR", nullptr)), "fr-FR");
}

TEST_F(PreferredLanguageTest, AFullPoolGivesNullAndLeaksNothing) {
  SetPlatformLang("fr-FR");
  ForEachAllocationFailure([] { return Text(SelectPreferredLanguage("en-US;fr-FR", nullptr)); },
                           [](const std::string& best, bool starved) {
                             // Without PlatformLang the first code wins; without room for the copy,
                             // nothing does.
                             if (!starved) EXPECT_EQ(best, "fr-FR");
                             if (starved) EXPECT_TRUE(best == "en-US" || best == "<null>") << best;
                           });
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

}  // namespace
