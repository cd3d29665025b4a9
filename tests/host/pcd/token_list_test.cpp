// The token list and what zera-tokens makes of it, down to the list that the build ships.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/allocator.h"
#include "pcd/lib/token_database.h"
#include "tests/host/pcd/token_test_support.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TokenList, MistakesAreReportedWithTheirLine) {
  const struct {
    const char* list;
    const char* error;
  } kCases[] = {
      {"[early]\n", "1: the configurations line comes first"},
      {"configurations a\nA UINT8 1 1\n", "2: a row outside any section"},
      {"configurations a\n[early]\nA UINT9 1 1\n", "3: unknown type UINT9"},
      {"configurations a\n[early]\nA UINT8 256 1\n", "3: 256 does not fit its type"},
      {"configurations a\n[early]\nA BOOLEAN 2 1\n", "3: a BOOLEAN is TRUE or FALSE"},
      {"configurations a b\n[early]\nA UINT8 1 1\n", "3: expected: name type default"},
      {"configurations a\n[early]\nA UINT8 1 1\nA UINT8 1 2\n", "4: A is declared twice"},
      {"configurations a\n[early]\nA VOID*[2] \"abc\" 1\n", "3: value of 4 bytes exceeds its 2"},
      {"configurations a\n[early]\nA UINT8 1 1 vpd=x\n", "3: bad option vpd=x"},
      {"configurations a\n[early]\nA UINT8 1 1 offset=4\n", "3: a variable-backed token needs"},
      {"configurations a\n[early space S {1-2}]\n", "2: bad GUID {1-2}"},
      {"configurations a\n[sku 1]\nB 1\n", "3: unknown token B"},
      {"configurations a\n[early]\nA VOID*[4] \"ab 1\n", "3: missing \""},
  };
  for (const auto& entry : kCases) {
    const auto list = token_list::Parse(entry.list);
    ASSERT_FALSE(list.has_value()) << entry.list;
    EXPECT_EQ(list.error().rfind(entry.error, 0), 0u) << list.error();
  }
}

TEST(TokenList, NumbersMustNotCollideOrReachBackIntoTheEarlyDatabase) {
  const struct {
    const char* list;
    const char* error;
  } kCases[] = {
      {"configurations a\n[early]\nA UINT8 1 2\nB UINT8 1 2\n", "4: B has the number of A"},
      {"configurations a\n[early]\nA UINT8 1 2\n[late]\nB UINT8 1 2\n",
       "5: B: late tokens are numbered from 3, after the early ones"},
      {"configurations a\n[early space S {00000000-0000-0000-0000-000000000001}]\n"
       "A UINT8 1 7\nB UINT8 1 7\n",
       "4: B has the space number of A"},
  };
  for (const auto& entry : kCases) {
    const auto list = token_list::Parse(entry.list);
    ASSERT_TRUE(list.has_value()) << list.error();
    const auto images = token_list::BuildImages(*list, 0);
    ASSERT_FALSE(images.has_value()) << entry.list;
    EXPECT_EQ(images.error(), entry.error);
  }
}

TEST(TokenList, UnusedNumbersAreFilledAndAbsentTokensAreZero) {
  constexpr char kList[] = R"(
configurations a b
[early]
A     UINT32   5   3   -
[early space S {00000000-0000-0000-0000-000000000001}]
B     UINT8    1   9   9
[late]
C     UINT64   7   6   4
[settings]
Fast  BOOLEAN  TRUE FALSE
Limit UINT16   10  0x20
)";
  const auto list = *token_list::Parse(kList);
  const auto a = *token_list::BuildImages(list, 0);
  EXPECT_EQ(a.early_token_count, 4u);  // 1 and 2 unused, 3 = A, 4 = B in its space
  EXPECT_EQ(a.numbers, (std::vector<uint32_t>{3, 4, 6}));
  const std::string header = token_list::BuildHeader(list, 1, *token_list::BuildImages(list, 1));
  EXPECT_NE(header.find("inline constexpr Token<UINT32> kA{0};  // not in this configuration"),
            std::string::npos);
  EXPECT_NE(header.find("inline constexpr Token<UINT64> kC{4};"), std::string::npos);
  EXPECT_NE(header.find("inline constexpr bool kFast = false;"), std::string::npos);
  EXPECT_NE(header.find("inline constexpr UINT16 kLimit = 0x20;"), std::string::npos);

  Bytes working = a.early;
  auto database = TokenDatabase::Open(working);
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(database->TokenCount(), 4u);
  EXPECT_EQ(database->SizeOf(1), 1u);
  CHAR8* name = *database->BuildName(2, false);
  EXPECT_STREQ(name, "PlatformTokens.Unused");
  CurrentAllocator().Release(name);
}

TEST(TokenList, TheSameListGivesTheSameBytes) {
  const std::string text = Read(ZERA_SOURCE_DIR "/config/platform.tokens");
  EXPECT_EQ(ImagesOf(text, "x64").early, ImagesOf(text, "x64").early);
  EXPECT_NE(ImagesOf(text, "x64").early, ImagesOf(text, "ia32-smm").early);
}

// The numbers that modules of every configuration agree on.
TEST(ShippedTokenList, GivesEveryConfigurationItsNumbersAndDefaults) {
  const std::string text = Read(ZERA_SOURCE_DIR "/config/platform.tokens");
  const auto list = token_list::Parse(text);
  ASSERT_TRUE(list.has_value()) << list.error();
  const struct {
    const char* configuration;
    const char* token;
    uint32_t number;
    uint64_t value;
  } kExpected[] = {
      {"x64", "SmmS3Enabled", 1, 0},
      {"x64", "EmulatedVariableStoreBase", 2, 0},
      {"x64", "PossibleCpuCount", 10, 64},
      {"x64", "SevEsActive", 11, 0},
      {"x64", "HostBridgeDeviceId", 12, 0},
      {"x64", "PciMmio64Size", 18, 0x800000000},
      {"x64", "VideoResolutionX", 34, 800},
      {"ia32", "PciIoBase", 13, 0},
      {"ia32", "VideoResolutionY", 35, 600},
      {"ia32-smm", "PageEncryptionMask", 6, 0},
      {"ia32-smm", "PtpInterfaceType", 8, 0xFF},
      {"ia32-smm", "BootCpuCount", 14, 0},
      {"ia32-smm", "PossibleCpuCount", 15, 64},
      {"ia32-smm", "SevEsActive", 16, 0},
      {"ia32-smm", "HostBridgeDeviceId", 17, 0},
      {"ia32-smm", "PciIoSize", 19, 0},
      {"ia32-smm", "PciMmio32Base", 20, 0},
      {"ia32-smm", "DefaultSmbaseRam", 24, 0},
      {"ia32-smm", "TsegMegabytes", 25, 8},
      {"ia32-smm", "Tpm2AcpiTableRevision", 44, 4},
      {"ia32-smm", "CpuHotplugTableAddress", 45, 0},
      {"ia32-smm", "SmiArrivalTimeoutUs", 47, 1000000},
      {"ia32-smm", "SmiSyncPolicy", 48, 0},
      {"ia32-smm", "FlashBlockServiceReady", 50, 0},
  };
  for (const auto& expected : kExpected) {
    const size_t configuration = *list->ConfigurationIndex(expected.configuration);
    const auto images = token_list::BuildImages(*list, configuration);
    ASSERT_TRUE(images.has_value()) << images.error();
    size_t token = 0;
    while (list->tokens[token].name != expected.token) ++token;
    const uint32_t number = images->numbers[token];
    EXPECT_EQ(number, expected.number) << expected.configuration << " " << expected.token;
    // The value as the service reads it from the database that holds the token.
    const bool early = number <= images->early_token_count;
    Bytes image = early ? images->early : images->late;
    PcdDatabaseHeader header;
    std::memcpy(&header, image.data(), sizeof(header));
    image.resize(header.InitLength + header.ZeroAreaSize, 0);
    auto database = TokenDatabase::Open(image);
    ASSERT_TRUE(database.has_value());
    const UINTN local = early ? number : number - images->early_token_count;
    const size_t size = database->SizeOf(local);
    uint64_t value = 0;
    std::memcpy(&value, LocateValue(*database, local, size, 0, nullptr), size);
    EXPECT_EQ(value, expected.value) << expected.configuration << " " << expected.token;
  }
}

TEST(ShippedTokenList, KeepsEveryEarlyPhaseTokenInTheEarlyDatabase) {
  const auto list = *token_list::Parse(Read(ZERA_SOURCE_DIR "/config/platform.tokens"));
  for (size_t configuration = 0; configuration < list.configurations.size(); ++configuration) {
    const auto images = *token_list::BuildImages(list, configuration);
    for (size_t token = 0; token < list.tokens.size(); ++token) {
      const uint32_t number = images.numbers[token];
      if (number == 0 || list.tokens[token].space) continue;
      EXPECT_EQ(number <= 25, number <= images.early_token_count)
          << list.configurations[configuration] << " " << list.tokens[token].name;
    }
    Bytes working = images.early;
    EXPECT_TRUE(TokenDatabase::Open(working).has_value());
    EXPECT_EQ(
        TokenDatabase::Open(working)->LookupSpaceToken(kBaseTokenSpace, kDefaultStoreIdNumber),
        images.early_token_count - 2);
  }
}

}  // namespace
