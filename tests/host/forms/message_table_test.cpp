// Message tables: the string packages the compiler derives from them hold every row's text in
// its language, under its id.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "base/bytes.h"
#include "tests/host/forms/screen_model.h"
#include "ui/display/messages.h"

namespace {

enum class SampleId : EFI_STRING_ID { kLanguage = 1, kHello = 2, kFarAway = 300 };
constexpr Message<SampleId> kSample[] = {
    {SampleId::kLanguage, u"English", u"Français"},
    {SampleId::kHello, u"Hello", u"Bonjour"},
    {SampleId::kFarAway, u"Far away"},
};

struct Package {
  std::string language;
  UINT16 language_name = 0;
  std::map<EFI_STRING_ID, std::u16string> strings;
};

// Reads the string packages of a block as the HII database would: UCS-2 and skip blocks only.
std::vector<Package> Decode(ByteView block) {
  std::vector<Package> packages;
  UINT32 length;
  std::memcpy(&length, block.data(), 4);
  EXPECT_EQ(length, block.size());
  size_t at = 4;
  while (at < block.size()) {
    UINT32 header;
    std::memcpy(&header, block.data() + at, 4);
    const size_t size = header & 0xFFFFFF;
    EXPECT_EQ(header >> 24, EFI_HII_PACKAGE_STRINGS);
    Package package;
    UINT32 header_size, info;
    std::memcpy(&header_size, block.data() + at + 4, 4);
    std::memcpy(&info, block.data() + at + 8, 4);
    std::memcpy(&package.language_name, block.data() + at + 44, 2);
    package.language = reinterpret_cast<const char*>(block.data() + at + 46);
    EXPECT_EQ(header_size, 46 + package.language.size() + 1);
    size_t p = at + info;
    EFI_STRING_ID id = 1;
    while (block[p] != EFI_HII_SIBT_END) {
      if (block[p] == EFI_HII_SIBT_SKIP1) {
        id += block[p + 1];
        p += 2;
        continue;
      }
      EXPECT_EQ(block[p], EFI_HII_SIBT_STRING_UCS2);
      ++p;
      std::u16string text;
      for (;; p += 2) {
        char16_t c;
        std::memcpy(&c, block.data() + p, 2);
        if (c == 0) break;
        text += c;
      }
      p += 2;
      package.strings[id++] = text;
    }
    EXPECT_EQ(p + 1, at + size);
    packages.push_back(package);
    at += size;
  }
  return packages;
}

TEST(MessageTable, GivesOnePackagePerLanguageWithGapsSkipped) {
  constexpr auto kBlock = StringPackageBlock<kSample>();
  const auto packages = Decode(kBlock);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].language, "en-US");
  EXPECT_EQ(packages[1].language, "fr-FR");
  EXPECT_EQ(packages[0].language_name, 1);
  EXPECT_EQ(packages[0].strings.at(2), u"Hello");
  EXPECT_EQ(packages[1].strings.at(2), u"Bonjour");
  EXPECT_EQ(packages[1].strings.at(300), u"Far away") << "French falls back to English";
  EXPECT_EQ(packages[0].strings.size(), 3u);
}

TEST(MessageTable, TheEnginesTablesHoldEveryText) {
  constexpr auto kEngine = StringPackageBlock<kEngineMessages>();
  constexpr auto kLibrary = StringPackageBlock<kLibraryMessages>();
  const auto engine = Decode(kEngine);
  const auto library = Decode(kLibrary);
  ASSERT_EQ(engine.size(), 2u);
  ASSERT_EQ(library.size(), 2u);
  EXPECT_EQ(engine[0].strings.size(), kEngineStringCount);
  EXPECT_EQ(library[1].strings.size(), kLibraryStringCount);
  EXPECT_EQ(engine[1].strings.at(static_cast<EFI_STRING_ID>(EngineString::kSaveHotKeyHelp)),
            u"F10=Économiser");
  EXPECT_EQ(engine[0].strings.at(static_cast<EFI_STRING_ID>(EngineString::kInfoTitle)), u"INFO");
  EXPECT_EQ(engine[0].strings.at(static_cast<EFI_STRING_ID>(EngineString::kEmpty)), u"");
  EXPECT_EQ(library[1].strings.at(static_cast<EFI_STRING_ID>(LibraryString::kExitForm)),
            u"Esc=Sortir");
  EXPECT_EQ(Utf8(library[0].strings.at(static_cast<EFI_STRING_ID>(LibraryString::kUnsavedChanges))),
            "Changes have not saved. Save Changes and exit?");
}

}  // namespace
