// The option parser over any words: an answer or an unknown option word, and queries that agree
// with the parsed list.
#include <cstdlib>
#include <vector>

#include "shell/lib/option_parser.h"
#include "tests/fuzz/shell/fuzz_text.h"
#include "tests/host/shell/ascii_collation.h"
#include "tests/host/support/test_allocator.h"

namespace {

constexpr CommandOptionSpec kOptions[] = {
    {u"-f", OptionFlag},       {u"-v", OptionValue},      {u"-p", OptionPrefix},
    {u"-t", OptionTwoValues},  {u"-r", OptionRestOfLine}, {u"-z", OptionTimeValue},
    {u"-P", OptionPositional},
};

void Require(bool condition) {
  if (!condition) std::abort();
}

void ParseWords(std::span<const CHAR16* const> words, bool allow_numbers) {
  const AsciiCollation collation;
  WideView problem;
  auto parsed = ParseOptionWords(kOptions, words, collation, allow_numbers, &problem);
  if (!parsed.has_value()) {
    // Unknown option is the one refusal accepted here, so any other error, a failed allocation
    // included, stops the run. The word reported in problem must itself look like an option under
    // the same number rule.
    Require(parsed.error() == kUnknownOptionStatus);
    Require(IsOptionWord(problem, allow_numbers, false));
    return;
  }
  // Positional values must be numbered 0, 1, 2 and so on in list order. Named options may stand
  // between them and do not advance the count.
  size_t positional = 0;
  for (const ParsedParameter& parameter : parsed->Parameters()) {
    if (parameter.Position == kNotPositional) {
      Require(parsed->HasOption(parameter.Name));
      continue;
    }
    Require(parameter.Position == positional++);
    Require(parsed->GetPositionalValue(parameter.Position).has_value());
  }
  Require(parsed->CountPositionalValues() == positional);
  // The results are dropped because an option may be absent; the call only has to return for each
  // kind of option.
  for (const CommandOptionSpec& option : kOptions) (void)parsed->GetOptionValue(option.Name);
}

}  // namespace

// The first byte chooses whether numbers are allowed; the rest is UTF-16 words separated by NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // At 8192 bytes, 8191 remain after the choice byte, which gives 4095 characters; the odd last
  // byte is dropped.
  if (size == 0 || size > 8192) return 0;
  const bool allow_numbers = (data[0] & 1) != 0;
  const std::u16string text = WideTextOf(data + 1, size - 1);
  // The list starts with one empty word and each NUL opens another, so "a", NUL, NUL, "b" gives
  // "a", "" and "b", and no text at all still gives one empty word.
  std::vector<std::u16string> words(1);
  for (CHAR16 character : text) {
    if (character == 0) {
      words.emplace_back();
    } else {
      words.back() += character;
    }
  }
  std::vector<const CHAR16*> pointers;
  pointers.reserve(words.size());
  // Pointers are taken only once words is complete: growing the vector can move its strings, and a
  // short string may keep its characters inside the object.
  for (const std::u16string& word : words) pointers.push_back(word.c_str());
  const size_t before = TheTestAllocator().LiveBlocks();
  ParseWords(pointers, allow_numbers);
  Require(TheTestAllocator().LiveBlocks() == before);
  return 0;
}
