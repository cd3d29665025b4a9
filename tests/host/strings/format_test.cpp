// The print engine: the shared table of texts in every width, cutting and counting, refused calls,
// and the front ends.
#include "base/print/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/print/console.h"
#include "base/protocol.h"
#include "base/wide_string.h"
#include "tests/host/strings/format_cases.h"
#include "tests/host/support/test_allocator.h"

namespace {

using format_cases::kFormatCases;

constexpr UINT32 kWide = FormatFlags::WideFormat | FormatFlags::WideOutput;

std::u16string Widened(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Formats into a buffer of `size` characters, and checks that nothing is written past it.
template <typename Char>
std::basic_string<Char> Formatted(UINT32 flags, const void* format, PrintArguments arguments,
                                  size_t size, UINTN* result) {
  constexpr Char kCanary = Char(0x5A);
  std::vector<Char> buffer(size + 1, kCanary);
  *result = FormatCore(buffer.data(), size, flags, format, arguments);
  EXPECT_EQ(buffer[size], kCanary) << "wrote past the buffer";
  return std::basic_string<Char>(buffer.data());
}

TEST(FormatEngine, EveryCaseGivesItsTextInEachWidth) {
  for (const auto& test : kFormatCases) {
    SCOPED_TRACE(test.Format);
    const std::string expected = test.Expected;
    const std::u16string wide_format = Widened(test.Format);
    UINTN written = 0;

    EXPECT_EQ(Formatted<CHAR8>(0, test.Format, test.View(), 256, &written), expected);
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(Formatted<CHAR16>(kWide, wide_format.c_str(), test.View(), 256, &written),
              Widened(expected));
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(Formatted<CHAR16>(FormatFlags::WideOutput, test.Format, test.View(), 256, &written),
              Widened(expected));
    EXPECT_EQ(
        Formatted<CHAR8>(FormatFlags::WideFormat, wide_format.c_str(), test.View(), 256, &written),
        expected);

    EXPECT_EQ(FormatCore(nullptr, 0, FormatFlags::CountOnly, test.Format, test.View()),
              expected.size());
    EXPECT_EQ(
        FormatCore(nullptr, 0, FormatFlags::CountOnly | kWide, wide_format.c_str(), test.View()),
        expected.size());
  }
}

TEST(FormatEngine, ASmallBufferHoldsTheStartOfTheTextAndItsTerminator) {
  for (const auto& test : kFormatCases) {
    const std::string expected = test.Expected;
    for (size_t size = 1; size <= expected.size() + 1; ++size) {
      SCOPED_TRACE(std::string(test.Format) + " into " + std::to_string(size));
      UINTN written = 0;
      EXPECT_EQ(Formatted<CHAR8>(0, test.Format, test.View(), size, &written),
                expected.substr(0, size - 1));
      EXPECT_EQ(written, std::min(size - 1, expected.size()));
      // Counting ignores the buffer it is given.
      char unused[1] = {'u'};
      EXPECT_EQ(FormatCore(unused, 1, FormatFlags::CountOnly, test.Format, test.View()),
                expected.size());
      EXPECT_EQ(unused[0], 'u');
    }
  }
}

TEST(FormatEngine, RefusesInvalidCallsWithoutWriting) {
  const std::string too_long(kMaxStringSize + 1, 'x');
  const std::string longest(kMaxStringSize, 'x');
  struct Refused {
    const char* what;
    bool has_buffer;
    UINTN size;
    UINT32 flags;
    const char* format;
  };
  const Refused refused[] = {
      {"no buffer", false, 8, 0, "text"},
      {"no format", true, 8, 0, nullptr},
      {"no format to count", false, 0, FormatFlags::CountOnly, nullptr},
      {"size above the largest", true, kMaxStringSize + 1, 0, "text"},
      {"size 0", true, 0, 0, "text"},
      {"format above the largest", true, 8, 0, too_long.c_str()},
  };
  std::vector<char> buffer(kMaxStringSize + 1, 'u');
  for (const Refused& call : refused) {
    SCOPED_TRACE(call.what);
    EXPECT_EQ(FormatCore(call.has_buffer ? buffer.data() : nullptr, call.size, call.flags,
                         call.format, {}),
              0u);
    EXPECT_EQ(buffer[0], 'u');
  }
  EXPECT_EQ(FormatCore(nullptr, 0, FormatFlags::CountOnly, longest.c_str(), {}), kMaxStringSize);
}

TEST(FormatEngine, HugeWidthsAreBoundedAndCountedWithoutWritingThemOut) {
  const UINTN count = FormatCore(nullptr, 0, FormatFlags::CountOnly, "%*d%99999999999999999999d",
                                 PackPrintArguments(~UINT64{0}, 1, 2).View());
  EXPECT_EQ(count, 2 * kMaxStringSize);
  char small[4];
  EXPECT_EQ(FormatAscii(small, sizeof(small), "%*d", UINT64{1} << 40, 7), 3u);
  EXPECT_STREQ(small, "   ");
}

TEST(FormatEngine, CharactersCrossBetweenWidthsByTheirLowByteOrZeroExtension) {
  char narrow[8];
  const CHAR16 wide_format[] = {0x0141, u'%', u's', 0};
  EXPECT_EQ(FormatCore(narrow, sizeof(narrow), FormatFlags::WideFormat, wide_format,
                       PackPrintArguments(u"\u0142").View()),
            2u);
  EXPECT_EQ(std::string(narrow), "\x41\x42");
  CHAR16 wide[8];
  FormatWide(wide, sizeof(wide), u"%a", "\xE9");
  EXPECT_EQ(std::u16string(wide), u"\u00E9");
}

TEST(FormatEngine, ReadsWideTextAtAnyAlignment) {
  alignas(2) UINT8 bytes[] = {0, 'h', 0, 'i', 0, 0, 0};
  const auto* text = reinterpret_cast<const CHAR16*>(bytes + 1);
  char out[8];
  FormatAscii(out, sizeof(out), "%s", PrintArgument(text));
  EXPECT_STREQ(out, "hi");
}

TEST(FormatEngine, OwningStringsPrintThroughTheirView) {
  auto name = WideString::From(u"volume");
  ASSERT_TRUE(name.has_value());
  CHAR16 buffer[16];
  FormatWide(buffer, sizeof(buffer), u"[%s]", *name);
  EXPECT_EQ(std::u16string(buffer), u"[volume]");
}

TEST(FormatWide, TakesItsSizeInBytes) {
  CHAR16 buffer[4];
  EXPECT_EQ(FormatWide(buffer, 7, u"abcdef"), 2u);  // 3 characters, the odd byte ignored
  EXPECT_EQ(std::u16string(buffer), u"ab");
}

class AppendTest : public ::testing::Test {
 protected:
  static std::u16string TakeText(CHAR16* text) {
    std::u16string copy = text != nullptr ? std::u16string(text) : u"<none>";
    CurrentAllocator().Release(text);
    return copy;
  }
};

TEST_F(AppendTest, MakesANewStringAndKeepsTheOld) {
  EXPECT_EQ(TakeText(FormatAppend(nullptr, u"x")), u"x");
  const CHAR16 old[] = u"ab";
  EXPECT_EQ(TakeText(FormatAppend(old, u"%d-%s", 5, u"cd")), u"ab5-cd");
  EXPECT_EQ(std::u16string(old), u"ab");
  EXPECT_EQ(TakeText(FormatAppend(old, u"")), u"ab");
}

TEST_F(AppendTest, ATextTooLongForTheEngineIsRefusedRatherThanDropped) {
  EXPECT_EQ(FormatAppend(u"ab", u"%*d", kMaxStringSize, 1), nullptr);
  EXPECT_EQ(TakeText(FormatAppend(u"ab", u"%*d", kMaxStringSize - 1, 1)).size(),
            kMaxStringSize + 1);
}

TEST_F(AppendTest, RunningOutOfMemoryGivesNullAndLeaksNothing) {
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure([] { return FormatAppend(u"ab", u"%d", 5); },
                           [](CHAR16* text, bool starved) {
                             EXPECT_EQ(text == nullptr, starved);
                             CurrentAllocator().Release(text);
                           });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

TEST(FormatSignedDecimal, WritesTheNumberOrRefuses) {
  struct Row {
    UINTN size;
    UINT32 flags;
    INT64 value;
    UINTN width;
    EFI_STATUS status;
    const char16_t* text;
  };
  constexpr UINT32 kHex = FormatFlags::HexRadix;
  constexpr UINT32 kZero = FormatFlags::ZeroFill;
  const Row rows[] = {
      {42, 0, INT64{-9223372036854775807 - 1}, 0, EFI_SUCCESS, u"-9223372036854775808"},
      {42, 0, 0, 0, EFI_SUCCESS, u"0"},
      {42, 0, 42, 8, EFI_SUCCESS, u"42"},
      {42, kZero, -42, 5, EFI_SUCCESS, u"-0042"},
      {42, kZero, 42, 1, EFI_SUCCESS, u"42"},
      {42, kHex, 255, 0, EFI_SUCCESS, u"FF"},
      {42, kHex | kZero, 0x1F, 4, EFI_SUCCESS, u"001F"},
      {42, kHex, -1, 0, EFI_SUCCESS, u"FFFFFFFFFFFFFFFF"},
      {6, 0, -42, 0, EFI_BUFFER_TOO_SMALL, nullptr},
      {8, 0, -42, 0, EFI_SUCCESS, u"-42"},
      {10, kZero, 7, 5, EFI_BUFFER_TOO_SMALL, nullptr},
      {42, FormatFlags::LeftAlign, 7, 0, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    CHAR16 buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), u'u');
    EXPECT_EQ(FormatSignedDecimal(buffer, row.size, row.flags, row.value, row.width), row.status);
    if (row.text != nullptr) {
      EXPECT_EQ(std::u16string(buffer), row.text);
    } else {
      EXPECT_EQ(buffer[0], u'u');
    }
  }
  EXPECT_EQ(FormatSignedDecimal(nullptr, 42, 0, 1, 0), EFI_INVALID_PARAMETER);

  CHAR16 narrow[21];
  EXPECT_EQ(FormatSignedDecimal(narrow, INT64{-9223372036854775807 - 1}), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(narrow), u"-9223372036854775808");
}

// A console that keeps what it is given, or fails.
class FakeConsole {
 public:
  FakeConsole() { table_.ConOut = console_.get(); }

  EFI_STATUS OutputString(CHAR16* text) {
    text_ += text;
    return status_;
  }

  const EFI_SYSTEM_TABLE* Table() const { return &table_; }
  std::u16string text_;
  EFI_STATUS status_ = EFI_SUCCESS;

 private:
  ProtocolInstance<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> console_{
      this, {.OutputString = Thunk<&FakeConsole::OutputString>{}}};
  EFI_SYSTEM_TABLE table_{};
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { SetConsoleSystemTable(fake_.Table()); }
  ~ConsoleTest() override { SetConsoleSystemTable(nullptr); }
  FakeConsole fake_;
};

TEST_F(ConsoleTest, PrintsWideAndNarrowFormats) {
  EXPECT_EQ(PrintToConsole(u"%s=%d\n", u"a", 1), 5u);
  EXPECT_EQ(PrintToConsole("%a=%r", "b", EFI_NOT_FOUND), 11u);
  EXPECT_EQ(fake_.text_, u"a=1\r\nb=Not Found");
}

TEST_F(ConsoleTest, CutsLongTextAndPrintsNothingEmpty) {
  EXPECT_EQ(PrintToConsole(u"%*d", kConsoleTextLimit + 100, 1), kConsoleTextLimit);
  EXPECT_EQ(fake_.text_.size(), kConsoleTextLimit);
  fake_.text_.clear();
  EXPECT_EQ(PrintToConsole(u""), 0u);
  EXPECT_TRUE(fake_.text_.empty());
}

TEST_F(ConsoleTest, GivesZeroWhenTheTextCannotBePrinted) {
  fake_.status_ = EFI_DEVICE_ERROR;
  EXPECT_EQ(PrintToConsole(u"x"), 0u);
  fake_.status_ = EFI_SUCCESS;

  TheTestAllocator().FailAfter(0);
  EXPECT_EQ(PrintToConsole(u"x"), 0u);
  TheTestAllocator().Reset();
  EXPECT_EQ(fake_.text_, u"x");  // only the failing console saw it

  SetConsoleSystemTable(nullptr);
  EXPECT_EQ(PrintToConsole(u"x"), 0u);
}

}  // namespace
