// Fetching a string in the best language and storing one in every language of a list.
#include <gtest/gtest.h>

#include <string>

#include "base/hii/strings.h"
#include "tests/host/hii/fake_firmware.h"
#include "tests/host/support/test_allocator.h"
#include "uefi/global_variable.h"

namespace {

constexpr EFI_STRING_ID kGreeting = 3;

class HiiStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware_.InstallHii();
    firmware_.StartLibrary();
    list_ = Strings().AddList("en-US;fr-FR");
    Strings().Put(list_, "en-US", kGreeting, u"Hello");
    Strings().Put(list_, "fr-FR", kGreeting, u"Bonjour");
  }
  FakeHiiStrings& Strings() { return firmware_.hii_strings; }
  void SetPlatformLang(const std::string& language) {
    Bytes bytes(language.begin(), language.end());
    bytes.push_back(0);
    firmware_.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, bytes);
  }
  static std::u16string Text(const Pooled<CHAR16>& text) { return text ? text.get() : u"<null>"; }

  FakeFirmware firmware_;
  EFI_HII_HANDLE list_ = nullptr;
};

TEST_F(HiiStringsTest, FetchFollowsTheRequestThenPlatformLangThenTheFirstLanguage) {
  EXPECT_EQ(Text(FetchHiiString(list_, kGreeting)), u"Hello");
  SetPlatformLang("fr-FR");
  EXPECT_EQ(Text(FetchHiiString(list_, kGreeting)), u"Bonjour");
  EXPECT_EQ(Text(FetchHiiString(list_, kGreeting, "en")), u"Hello");
  EXPECT_EQ(Text(FetchHiiString(list_, kGreeting, "de-DE")), u"Bonjour");
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

TEST_F(HiiStringsTest, FetchTriesOnlyTheBestLanguage) {
  Strings().Put(list_, "fr-FR", kGreeting + 1, u"Seulement en français");
  Strings().get_string_languages.clear();
  EXPECT_EQ(Text(FetchHiiString(list_, kGreeting + 1)), u"<null>");
  EXPECT_EQ(Strings().get_string_languages, (std::vector<std::string>{"en-US"}));
  EXPECT_EQ(Text(FetchHiiString(nullptr, kGreeting)), u"<null>");
}

TEST_F(HiiStringsTest, FetchGivesTheTextOrNullWhenThePoolIsFull) {
  SetPlatformLang("fr-FR");
  ForEachAllocationFailure([&] { return Text(FetchHiiString(list_, kGreeting)); },
                           [](const std::u16string& text, bool starved) {
                             // Without room for PlatformLang the first language is the best.
                             if (starved) EXPECT_NE(text, u"Bonjour");
                             if (!starved) EXPECT_EQ(text, u"Bonjour");
                           });
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

TEST_F(HiiStringsTest, StoreWritesEveryTextLanguageUnderOneId) {
  EFI_HII_HANDLE list = Strings().AddList("en-US;x-UEFI-ns;fr-FR");
  const EFI_STRING_ID id = StoreHiiString(list, u"Disk");
  ASSERT_NE(id, 0);
  EXPECT_EQ(*Strings().Find(list, "en-US", id), u"Disk");
  EXPECT_EQ(*Strings().Find(list, "fr-FR", id), u"Disk");
  EXPECT_EQ(Strings().StringsIn(list, "x-UEFI-ns"), 0u);

  EXPECT_EQ(StoreHiiString(list, id, u"Disque"), id);
  EXPECT_EQ(*Strings().Find(list, "fr-FR", id), u"Disque");
  EXPECT_EQ(*Strings().Find(list, "en-US", id), u"Disque");
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

TEST_F(HiiStringsTest, StoreWithALanguageListWritesExactlyThoseLanguages) {
  EFI_HII_HANDLE list = Strings().AddList("en-US;x-UEFI-ns;fr-FR");
  const EFI_STRING_ID id = StoreHiiString(list, 0, u"iqn.2024", "x-UEFI-ns;;fr-FR");
  ASSERT_NE(id, 0);
  EXPECT_EQ(*Strings().Find(list, "x-UEFI-ns", id), u"iqn.2024");
  EXPECT_EQ(*Strings().Find(list, "fr-FR", id), u"iqn.2024");
  EXPECT_EQ(Strings().Find(list, "en-US", id), nullptr);
  EXPECT_EQ(StoreHiiString(list, 0, u"x", ""), 0) << "no language, no string";
}

TEST_F(HiiStringsTest, StoreGivesZeroWhenALanguageFails) {
  EFI_HII_HANDLE list = Strings().AddList("en-US;de-DE;fr-FR");
  Strings().fail_language = "de-DE";
  EXPECT_EQ(StoreHiiString(list, u"Netz"), 0);
  EXPECT_EQ(Strings().StringsIn(list, "en-US"), 1u) << "languages before the failure keep it";
  EXPECT_EQ(Strings().StringsIn(list, "fr-FR"), 0u);
  EXPECT_EQ(StoreHiiString(nullptr, u"none"), 0);
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

}  // namespace
