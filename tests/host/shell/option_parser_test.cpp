// The option parser that every command starts with, over one table that has each kind of option.
#include "shell/lib/option_parser.h"

#include <gtest/gtest.h>

#include "tests/host/shell/ascii_collation.h"
#include "tests/host/shell/test_text.h"
#include "tests/host/support/test_allocator.h"

namespace {

// Feeds command words through TestWords into the option parser and checks what comes out. Parse
// flattens the parsed list into one string, so a single comparison covers order, positions, values
// and the word that was refused. The later tests ask the parsed object directly, watch when the
// page break is switched on, and make allocations fail. They all share this table and kCollation.
constexpr CommandOptionSpec kOptions[] = {
    {u"-sfo", OptionFlag},    {u"-v", OptionFlag},       {u"-d", OptionValue},
    {u"-t", OptionTwoValues}, {u"-r", OptionRestOfLine}, {u"-a", OptionPrefix},
    {u"-z", OptionTimeValue},
};

const AsciiCollation kCollation;

// The parsed list in command-line order: "0=name" for positional words, "-d=value" for options
// with a value and "-d" for those without; or "unknown WORD".
std::string Parse(std::initializer_list<std::string_view> words, bool allow_numbers = false) {
  TestWords test_words(words);
  WideView problem;
  // The words outlive both the parsed list and the problem, so views into them stay valid while
  // the description is built.
  auto parsed = ParseOptionWords(kOptions, test_words.Words(), kCollation, allow_numbers, &problem);
  if (!parsed.has_value()) {
    EXPECT_EQ(parsed.error(), kUnknownOptionStatus);
    return "unknown " + Utf8(problem);
  }
  std::string description;
  for (const ParsedParameter& parameter : parsed->Parameters()) {
    if (!description.empty()) description += ' ';
    if (parameter.Position != kNotPositional) {
      description += std::to_string(parameter.Position) + "=" + Utf8(*parameter.Value);
      continue;
    }
    description += Utf8(parameter.Name);
    // An option that takes a value but finds none is no error: "-d" as the last word is listed as
    // plain "-d".
    if (parameter.Value.has_value()) description += "=" + Utf8(*parameter.Value);
  }
  return description;
}

TEST(ParseOptionWords, ReadsEachKindOfOption) {
  struct Case {
    std::initializer_list<std::string_view> words;
    bool allow_numbers;
    std::string expected;
  };
  // A word with a leading '-' becomes the value of "-d" only as a number with allow_numbers set,
  // or behind a caret: "-d -v" gives two options, "-d -5" gives "-d=-5". The caret is dropped from
  // a positional word but kept in a value.
  const Case cases[] = {
      {{"ls", "-sfo", "file1"}, false, "0=ls -sfo 1=file1"},
      {{"ls", "-SFO"}, false, "0=ls -SFO"},
      {{"ls", "-?", "-b"}, false, "0=ls -? -b"},
      {{"ls", "-B"}, false, "unknown -B"},  // only "-b" itself is everyone's
      {{"ls", "-x", "a"}, false, "unknown -x"},
      {{"ls", "/x"}, false, "unknown /x"},
      {{"ls", "-5"}, false, "unknown -5"},
      {{"ls", "-5"}, true, "0=ls 1=-5"},
      {{"ls", "^-x"}, false, "0=ls 1=-x"},
      {{"ls", "-d", "^-x"}, false, "0=ls -d=^-x"},
      {{"ls", "-d", "a", "b"}, false, "0=ls -d=a 1=b"},
      {{"ls", "-t", "a", "b", "c"}, false, "0=ls -t=a b 1=c"},
      {{"ls", "-r", "a", "b", "c", "-v"}, false, "0=ls -r=a b c -v"},
      {{"ls", "-d"}, false, "0=ls -d"},
      {{"ls", "-d", "-v"}, false, "0=ls -d -v"},
      {{"ls", "-d", "-q"}, false, "unknown -q"},
      {{"ls", "-d", "-5"}, true, "0=ls -d=-5"},
      {{"ls", "-z", "-08:00"}, true, "0=ls -z=-08:00"},
      {{"ls", "-z", "-08:00"}, false, "unknown -08:00"},
      {{"ls", "-d", "-08:00"}, true, "unknown -08:00"},  // a colon only for time values
      {{"ls", "-ah", "-AH"}, false, "0=ls -ah -AH"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.words, c.allow_numbers), c.expected) << c.expected;
  }
}

TEST(ParsedArguments, AnswersWithTheLastOccurrenceAndMatchesWithoutCase) {
  TestWords words({"cmd", "-d", "1", "first", "-D", "2", "-aH", "second"});
  auto parsed = ParseOptionWords(kOptions, words.Words(), kCollation, false, nullptr);
  ASSERT_TRUE(parsed.has_value());
  // "-D" comes later than "-d" and counts as the same option, so its "2" wins over "1".
  EXPECT_EQ(parsed->GetOptionValue(u"-d"), WideView(u"2"));
  EXPECT_TRUE(parsed->HasOption(u"-A"));
  // For a prefix option the value is the rest of the word, in the case it was typed: "H" from
  // "-aH".
  EXPECT_EQ(parsed->GetOptionValue(u"-a"), WideView(u"H"));
  EXPECT_FALSE(parsed->HasOption(u"-v"));
  EXPECT_EQ(parsed->GetOptionValue(u"-v"), std::nullopt);
  // The command name counts too: cmd, first and second take positions 0 to 2, and the option
  // values between them take none.
  EXPECT_EQ(parsed->CountPositionalValues(), 3u);
  EXPECT_EQ(parsed->GetPositionalValue(0), WideView(u"cmd"));
  EXPECT_EQ(parsed->GetPositionalValue(2), WideView(u"second"));
  EXPECT_EQ(parsed->GetPositionalValue(3), std::nullopt);
  // Options carry kNotPositional as their Position, so a lookup that merely compared positions
  // would return the value of an option here.
  EXPECT_EQ(parsed->GetPositionalValue(kNotPositional), std::nullopt);
}

TEST(ParsedArguments, NoWordsAnswerNothing) {
  auto parsed = ParseOptionWords(kOptions, {}, kCollation, false, nullptr);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->CountPositionalValues(), 0u);
  EXPECT_FALSE(parsed->HasOption(u"-b"));
  EXPECT_EQ(parsed->GetPositionalValue(0), std::nullopt);
}

// Counts the calls instead of keeping a flag, so switching the page break on twice would show.
class PageBreakSpy final : public PageBreakSwitch {
 public:
  void EnablePageBreak() override { ++enabled; }
  int enabled = 0;
};

TEST(ParseCommandArguments, TurnsThePageBreakOnForMinusB) {
  struct Case {
    std::initializer_list<std::string_view> words;
    int enabled;
  };
  // In the last case "-b" comes before an unknown "-x": the parse fails as a whole, and the page
  // break must stay off.
  for (const Case& c :
       {Case{{"ls", "-b"}, 1}, Case{{"ls", "-sfo"}, 0}, Case{{"ls", "-b", "-x"}, 0}}) {
    TestWords words(c.words);
    PageBreakSpy page_break;
    (void)ParseCommandArguments(kOptions, words.Words(), kCollation, false, nullptr, page_break);
    EXPECT_EQ(page_break.enabled, c.enabled);
  }
}

TEST(ParseOptionWords, AFailedAllocationGivesOutOfResourcesAndLeaksNothing) {
  // These options have values that are not one whole word: "-r" joins a and b, "-t" joins c and d,
  // and "-ax" splits off x.
  TestWords words({"cmd", "-r", "a", "b", "-t", "c", "d", "e", "-ax"});
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure(
      [&] {
        auto parsed = ParseOptionWords(kOptions, words.Words(), kCollation, false, nullptr);
        return parsed.has_value() ? EFI_SUCCESS : parsed.error();
      },
      [](EFI_STATUS status, bool starved) {
        // A run in which an allocation was refused must report it, and one without a refusal must
        // succeed, so a swallowed failure shows up.
        EXPECT_EQ(status, starved ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
      });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

}  // namespace
