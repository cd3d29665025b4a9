// Attempt records: the stored layout, the order list's repair, the keyword list and the text
// forms of ISID and LUN.
#include "network/iscsi/lib/attempt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using iscsi::IscsiAttemptRecord;

// Pins the attempt library by value: bytes at fixed offsets of the stored record, then tables of
// inputs with the result expected for each. The offsets are literal numbers, so a moved field
// fails here even though code using field names would still compile. In the tables with an
// optional result, an empty one marks input that must be refused with EFI_INVALID_PARAMETER, and
// the loop moves on because there is no value to read. The tests share no state and can run in any
// order.
TEST(AttemptRecord, DefaultRecordAndStoredBytes) {
  const IscsiAttemptRecord record = iscsi::DefaultAttempt(3);
  const ByteView bytes = BytesOf(record);
  EXPECT_EQ(bytes[17], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[26])), "Attempt 3");
  EXPECT_EQ(bytes[182], 0xBC);  // 3260, little-endian
  EXPECT_EQ(bytes[183], 0x0C);
  // 1000 is 0x03E8, and only its low byte is checked here.
  EXPECT_EQ(bytes[473], 0xE8);  // 1000
  EXPECT_EQ(bytes[757], 1);
  EXPECT_EQ(bytes[1048], 0);

  ASSERT_TRUE(iscsi::ParseAttempt(bytes).has_value());
  // Byte 1048 was read above, so a view of 1048 bytes lacks at least that one and must be refused.
  EXPECT_EQ(iscsi::ParseAttempt(bytes.first(1048)).error(), EFI_INVALID_PARAMETER);
  IscsiAttemptRecord stray = record;
  stray.AttemptIndex = 9;
  EXPECT_EQ(iscsi::ParseAttempt(BytesOf(stray)).error(), EFI_INVALID_PARAMETER);
}

TEST(AttemptRecord, TextFieldsNeverReachPastTheirField) {
  IscsiAttemptRecord record = iscsi::DefaultAttempt(1);
  // Fills the field to its end with no terminator, so the length must come from the field's size
  // of 17.
  std::memset(record.ChapSecret, 'S', sizeof(record.ChapSecret));
  EXPECT_EQ(iscsi::FieldText(record.ChapSecret).size(), 17u);
  // 17 characters leave no room for the terminator; 16 and the terminator fill the field exactly.
  EXPECT_EQ(iscsi::SetFieldText(record.ChapSecret, std::string(17, 'x')).error(),
            EFI_INVALID_PARAMETER);
  ASSERT_TRUE(iscsi::SetFieldText(record.ChapSecret, std::string(16, 'x')).has_value());
  EXPECT_EQ(iscsi::FieldText(record.ChapSecret), std::string(16, 'x'));
}

TEST(InitialAttemptOrder, OnlyMissingIndexesAreAdded) {
  const struct {
    std::vector<uint8_t> order;
    std::vector<uint8_t> missing;
  } kCases[] = {
      {{}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3}, {4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {{5, 2}, {1, 3, 4, 6, 7, 8}},
  };
  for (const auto& test : kCases) {
    // The result is in ascending order whatever the order given: {5, 2} leaves 1, 3, 4, 6, 7, 8.
    const Vector<uint8_t> missing = iscsi::MissingAttemptIndexes(test.order);
    EXPECT_EQ(std::vector<uint8_t>(missing.begin(), missing.end()), test.missing);
  }
}

// Plays the store of loaded attempts, with 1, 2 and 3 present; the context pointer is unused, so
// the test passes null.
bool LoadedOneToThree(uint8_t index, void*) { return index <= 3; }

TEST(AttemptList, EntriesAreCheckedAgainstWhatIsLoaded) {
  const struct {
    const char* text;
    bool loaded;
    std::optional<std::vector<uint8_t>> indexes;
  } kCases[] = {
      {"attempt:3 attempt:1 ", true, std::vector<uint8_t>{3, 1}},
      {"attempt:2,attempt:1", true, std::vector<uint8_t>{2, 1}},
      {"attempt:4 attempt:8", false, std::vector<uint8_t>{4, 8}},
      {"attempt:4", true, std::nullopt},
      {"attempt:1", false, std::nullopt},
      {"attempt:2 attempt:2 ", true, std::nullopt},
      {"attempt:9", false, std::nullopt},
      {"attempt:0", false, std::nullopt},
      {"attempt:", true, std::nullopt},
      {"attempts:1", true, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const auto& test : kCases) {
    // The flag says which state each entry must be in: with true attempt 4 is refused as not
    // loaded, with false attempt 1 is refused as loaded. Index 9 with false passes the callback's
    // test, so only a range check can refuse it. Accepted entries keep the order of the text.
    auto indexes = iscsi::ParseAttemptList(test.text, test.loaded, LoadedOneToThree, nullptr);
    if (!test.indexes) {
      EXPECT_EQ(indexes.error(), EFI_INVALID_PARAMETER) << test.text;
      continue;
    }
    ASSERT_TRUE(indexes.has_value()) << test.text;
    EXPECT_EQ(std::vector<uint8_t>(indexes->begin(), indexes->end()), *test.indexes) << test.text;
  }
}

TEST(Isid, DefaultFromTheMacAndEditsOfItsLastThreeBytes) {
  const uint8_t mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  uint8_t isid[6];
  // The top two bits of the first byte are cleared, 0x52 & 0x3F = 0x12, and the other five bytes
  // are the MAC's own.
  iscsi::DefaultIsid(mac, isid);
  EXPECT_EQ(std::string(iscsi::IsidText(isid).data(), 12), "125400123456");
  ASSERT_TRUE(iscsi::EditIsid("F07901", isid).has_value());
  EXPECT_EQ(std::string(iscsi::IsidText(isid).data(), 12), "125400F07901");
  // Of twelve digits only the last six count: the leading FFFFFF is dropped and 125400 stays.
  ASSERT_TRUE(iscsi::EditIsid("FFFFFFabcdef", isid).has_value());
  EXPECT_EQ(std::string(iscsi::IsidText(isid).data(), 12), "125400ABCDEF");
  for (const char* text : {"12345", "1234567", "GG0000", ""}) {
    EXPECT_EQ(iscsi::EditIsid(text, isid).error(), EFI_INVALID_PARAMETER) << text;
  }
}

TEST(LunText, ParsesGroupsAndShowsThemShort) {
  const struct {
    const char* text;
    std::optional<std::array<uint8_t, 8>> lun;
    const char* shown;
  } kCases[] = {
      {"4752-3A4F-6b7e-2F99",
       std::array<uint8_t, 8>{0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99},
       "4752-3A4F-6B7E-2F99"},
      {"4186-9", std::array<uint8_t, 8>{0x41, 0x86, 0, 9}, "4186-9"},
      {"0", std::array<uint8_t, 8>{}, "0"},
      {"0-0-1", std::array<uint8_t, 8>{0, 0, 0, 0, 0, 1}, "0-0-1"},
      {"12345", std::nullopt, nullptr},
      {"1--2", std::nullopt, nullptr},
      {"1-2-3-4-5", std::nullopt, nullptr},
      {"1-x", std::nullopt, nullptr},
  };
  for (const auto& test : kCases) {
    // Each group is a 16-bit value in big-endian order, filled from the left: "4186-9" gives 41 86
    // 00 09 and zeros after that. The text form drops leading zeros in a group and trailing zero
    // groups, but keeps one "0" when all eight bytes are zero.
    const auto lun = iscsi::ParseLunText(test.text);
    if (!test.lun) {
      EXPECT_EQ(lun.error(), EFI_INVALID_PARAMETER) << test.text;
      continue;
    }
    ASSERT_TRUE(lun.has_value()) << test.text;
    EXPECT_EQ(*lun, *test.lun) << test.text;
    EXPECT_EQ(iscsi::FormatLunText(*lun).View(), test.shown) << test.text;
  }
}

TEST(Ipv6Text, GroupsWithoutLeadingZerosAndTheFirstZeroRunShortened) {
  const struct {
    uint8_t address[16];
    const char* shown;
  } kCases[] = {
      {{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "fd00::2"},
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x0A, 0xBC, 0xFF, 0xFE, 0x12, 0, 0},
       "fe80::20a:bcff:fe12:0"},
      {{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0x12, 0x34, 0xAB, 0xCD}, "1::2:0:0:3:1234:abcd"},
      {{0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0}, "2001:db8:1:2:3:4:5::"},
      {{0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}, "2001:db8:1:2:3:4:5:6"},
  };
  for (const auto& test : kCases) {
    // The first run of zero groups is shortened even if it is a single group and a longer run
    // follows. Groups 1:0:2:0:0:3 therefore begin "1::2:0:0:3", where a formatter that picks the
    // longest run would give "1:0:2::3".
    EXPECT_EQ(iscsi::FormatIpv6Text(test.address).View(), test.shown);
  }
}

}  // namespace
