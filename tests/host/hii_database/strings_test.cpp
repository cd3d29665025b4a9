// Strings of the HII database: each language apart, new ids free in every language, changes in
// any language (the configuration-keyword language too), new languages, and the strings added at
// run time in what an export gives.
#include <cstring>

#include "tests/host/hii_database/hii_fixture.h"

namespace {

class Strings : public HiiDatabaseTest {
 protected:
  EFI_HII_HANDLE TwoLanguages() {
    return Add(PackageListOf(
        kListGuid, {StringPackageOf("en-US", {u"English", u"Yes", std::nullopt, u"Only English"}),
                    StringPackageOf("fr-FR", {u"Français", u"Oui"}),
                    StringPackageOf("x-UEFI-ns", {u"", u"ns"})}));
  }
  std::string Languages(EFI_HII_HANDLE handle) {
    char text[64] = {};
    UINTN size = sizeof(text);
    EXPECT_EQ(strings_->GetLanguages(strings_, handle, reinterpret_cast<CHAR8*>(text), &size),
              EFI_SUCCESS);
    return text;
  }
  EFI_STATUS Set(EFI_HII_HANDLE handle, UINT16 id, const char* language, const char16_t* text) {
    return strings_->SetString(strings_, handle, id, reinterpret_cast<const CHAR8*>(language),
                               const_cast<CHAR16*>(text), nullptr);
  }
  UINT16 New(EFI_HII_HANDLE handle, const char* language, const char16_t* text,
             const char16_t* language_name = nullptr) {
    EFI_STRING_ID id = 0;
    EXPECT_EQ(strings_->NewString(strings_, handle, &id, reinterpret_cast<const CHAR8*>(language),
                                  language_name, const_cast<CHAR16*>(text), nullptr),
              EFI_SUCCESS);
    return id;
  }
};

TEST_F(Strings, EachLanguageAnswersForItselfWithTheStatusesOfTheStandard) {
  const EFI_HII_HANDLE handle = TwoLanguages();
  EXPECT_EQ(Languages(handle), "en-US;fr-FR;x-UEFI-ns");
  EXPECT_EQ(String(handle, 2, "en-US"), u"Yes");
  EXPECT_EQ(String(handle, 2, "fr-fr"), u"Oui");  // language codes compare without case
  EFI_STATUS status = EFI_SUCCESS;
  String(handle, 3, "en-US", &status);  // skipped
  EXPECT_EQ(status, EFI_NOT_FOUND);
  String(handle, 4, "fr-FR", &status);  // beyond the French strings
  EXPECT_EQ(status, EFI_NOT_FOUND);
  String(handle, 1, "de-DE", &status);
  EXPECT_EQ(status, EFI_INVALID_LANGUAGE);

  UINTN size = 2;
  CHAR16 small[1];
  EXPECT_EQ(strings_->GetString(strings_, reinterpret_cast<const CHAR8*>("en-US"), handle, 2, small,
                                &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"Yes"));
  EXPECT_EQ(strings_->GetString(strings_, nullptr, handle, 2, small, &size, nullptr),
            EFI_INVALID_PARAMETER);

  UINTN languages_size = 3;
  char languages[3];
  EXPECT_EQ(strings_->GetLanguages(strings_, handle, reinterpret_cast<CHAR8*>(languages),
                                   &languages_size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(languages_size, sizeof("en-US;fr-FR;x-UEFI-ns"));
}

TEST_F(Strings, ANewIdIsFreeInEveryLanguageAndTakesTextInEachOfThem) {
  const EFI_HII_HANDLE handle = TwoLanguages();
  // English has four ids; the French package only two, yet the new id is past all of them.
  const UINT16 id = New(handle, "fr-FR", u"Nouveau");
  EXPECT_EQ(id, 5);
  EXPECT_EQ(String(handle, id, "fr-FR"), u"Nouveau");
  EFI_STATUS status = EFI_SUCCESS;
  String(handle, id, "en-US", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(Set(handle, id, "en-US", u"New"), EFI_SUCCESS);
  EXPECT_EQ(Set(handle, id, "x-UEFI-ns", u"keyword"), EFI_SUCCESS);
  EXPECT_EQ(String(handle, id, "en-US"), u"New");
  EXPECT_EQ(String(handle, id, "x-UEFI-ns"), u"keyword");
  EXPECT_EQ(New(handle, "en-US", u"Next"), 6);

  // An id never given, and a language the list does not have, are not set.
  EXPECT_EQ(Set(handle, 7, "en-US", u"x"), EFI_NOT_FOUND);
  EXPECT_EQ(Set(handle, 2, "de-DE", u"x"), EFI_NOT_FOUND);
  EXPECT_EQ(Set(handle, 0, "en-US", u"x"), EFI_INVALID_PARAMETER);
}

TEST_F(Strings, NewStringInANewLanguageAddsItsPackage) {
  const EFI_HII_HANDLE handle = TwoLanguages();
  const UINT16 id = New(handle, "de-DE", u"Ja", u"Deutsch");
  EXPECT_EQ(Languages(handle), "en-US;fr-FR;x-UEFI-ns;de-DE");
  EXPECT_EQ(String(handle, id, "de-DE"), u"Ja");
  EXPECT_EQ(String(handle, id - 1, "de-DE"), u"Deutsch");
}

TEST_F(Strings, AnExportHoldsTheStringsAddedAndChangedAtRunTime) {
  const EFI_HII_HANDLE handle = TwoLanguages();
  const UINT16 id = New(handle, "en-US", u"Added");
  ASSERT_EQ(Set(handle, 2, "fr-FR", u"Bien sûr"), EFI_SUCCESS);
  const Bytes exported = Exported(handle);

  // Read back in a list of its own, every string and every gap is where it was.
  const EFI_HII_HANDLE copy = Add(exported);
  EXPECT_EQ(String(copy, id, "en-US"), u"Added");
  EXPECT_EQ(String(copy, 2, "fr-FR"), u"Bien sûr");
  EXPECT_EQ(String(copy, 4, "en-US"), u"Only English");
  EFI_STATUS status = EFI_SUCCESS;
  String(copy, 3, "en-US", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  // The new id stays taken in the copy's other languages.
  EXPECT_EQ(New(copy, "fr-FR", u"Suivant"), id + 1);
}

TEST_F(Strings, BlocksOfEveryKindAreRead) {
  Bytes body;
  const std::string language = "en-US";
  const UINT32 header_size = static_cast<UINT32>(46 + language.size() + 1);
  body.resize(8 + 32 + 2);
  std::memcpy(body.data(), &header_size, 4);
  std::memcpy(body.data() + 4, &header_size, 4);
  body.insert(body.end(), language.begin(), language.end());
  body.push_back(0);
  // A font block, two strings in one block with a font, an ASCII SCSU string, a duplicate of id
  // 1, a two-byte skip of 2 and an extension block of another kind.
  const Bytes blocks = {EFI_HII_SIBT_EXT2,
                        EFI_HII_SIBT_FONT,
                        13,
                        0,
                        1,
                        19,
                        0,
                        0,
                        0,
                        0,
                        0,
                        'A',
                        0,
                        EFI_HII_SIBT_STRINGS_UCS2_FONT,
                        1,
                        2,
                        0,
                        'a',
                        0,
                        0,
                        0,
                        'b',
                        0,
                        0,
                        0,
                        EFI_HII_SIBT_STRING_SCSU,
                        'c',
                        'd',
                        0,
                        EFI_HII_SIBT_DUPLICATE,
                        1,
                        0,
                        EFI_HII_SIBT_SKIP2,
                        2,
                        0,
                        EFI_HII_SIBT_EXT1,
                        0x77,
                        4,
                        0,
                        EFI_HII_SIBT_STRING_UCS2,
                        'e',
                        0,
                        0,
                        0,
                        EFI_HII_SIBT_END};
  body.insert(body.end(), blocks.begin(), blocks.end());
  const EFI_HII_HANDLE handle =
      Add(PackageListOf(kListGuid, {Package(EFI_HII_PACKAGE_STRINGS, body)}));
  EXPECT_EQ(String(handle, 1, "en-US"), u"a");
  EXPECT_EQ(String(handle, 2, "en-US"), u"b");
  EXPECT_EQ(String(handle, 3, "en-US"), u"cd");
  EXPECT_EQ(String(handle, 4, "en-US"), u"a");
  EXPECT_EQ(String(handle, 7, "en-US"), u"e");
  // Written out and read again, fonts and all.
  const EFI_HII_HANDLE copy = Add(Exported(handle));
  EXPECT_EQ(String(copy, 2, "en-US"), u"b");
  EXPECT_EQ(String(copy, 7, "en-US"), u"e");

  // An SCSU string that leaves the ASCII window is refused, not shown wrong.
  Bytes scsu = body;
  scsu[scsu.size() - blocks.size() + 26] = 0x85;
  EXPECT_EQ(AddStatus(PackageListOf(kListGuid, {Package(EFI_HII_PACKAGE_STRINGS, scsu)})),
            EFI_INVALID_PARAMETER);
}

}  // namespace
