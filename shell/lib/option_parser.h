// The option parser every built-in command starts with. A command declares the options it takes
// as a table of CommandOptionSpec rows; the parser reads the command's words against it and
// answers what was given: options with their values, and positional words by position (the
// command name is position 0).
//
//   constexpr CommandOptionSpec kLsOptions[] = {{u"-r", OptionFlag}, {u"-a", OptionPrefix},
//                                               {u"-sfo", OptionFlag}};
//   WideView problem;
//   auto parsed = ParseOptionWords(kLsOptions, words, collation, false, &problem);
//   if (!parsed && parsed.error() == kUnknownOptionStatus) ... name `problem` in the message
#pragma once

#include <optional>
#include <span>

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/lib/collation.h"

enum OptionKind : UINT32 {
  OptionFlag = 0,        // no value
  OptionValue = 1,       // the next word is the value
  OptionPositional = 2,  // a positional word (only in the parsed list)
  OptionPrefix = 3,      // the table text begins the word and the rest of the word is the value
  OptionTwoValues = 4,   // the next two words, joined by one blank
  OptionRestOfLine = 5,  // the following words up to the next option word, joined by blanks
  OptionTimeValue = 6,   // as OptionValue, and may be a signed number such as -08:00
};

struct CommandOptionSpec {
  WideView Name;
  OptionKind Kind;
};

// What ParseOptionWords answers for a word that looks like an option and is none of the table's.
inline constexpr EFI_STATUS kUnknownOptionStatus = EFI_VOLUME_CORRUPTED;

inline constexpr size_t kNotPositional = SIZE_MAX;

struct ParsedParameter {
  WideView Name;  // the option word as typed (a view into the command's words); empty for a
                  // positional word
  OptionKind Kind;
  std::optional<WideString> Value;  // none when a value-taking option got no value
  size_t Position;                  // the index among the positional words, or kNotPositional
};

class ParsedArguments {
 public:
  explicit ParsedArguments(const TextCollation& collation) : collation_(&collation) {}

  // Options match their table text without regard to case; a repeated option answers with its
  // last occurrence.
  bool HasOption(WideView key) const { return FindOption(key) != nullptr; }
  // For an OptionPrefix option the rest of its word; none when absent or given without a value.
  std::optional<WideView> GetOptionValue(WideView key) const;
  std::optional<WideView> GetPositionalValue(size_t position) const;
  // The command name included: a command typed without arguments gives 1.
  size_t CountPositionalValues() const;

  std::span<const ParsedParameter> Parameters() const { return parameters_; }
  Result<> Add(ParsedParameter parameter) { return parameters_.Append(std::move(parameter)); }

 private:
  bool Matches(const ParsedParameter& option, WideView key) const;
  const ParsedParameter* FindOption(WideView key) const;

  Vector<ParsedParameter> parameters_;
  const TextCollation* collation_;
};

// A word that begins with '-', '+' or '/'. With `allow_numbers` a signed decimal number (with ':'
// inside when `time_numbers`) is no option word but a value or a positional word.
bool IsOptionWord(WideView word, bool allow_numbers, bool time_numbers);

// The running shell's switch for page-by-page output, which "-b" turns on.
class PageBreakSwitch {
 public:
  virtual void EnablePageBreak() = 0;

 protected:
  ~PageBreakSwitch() = default;
};

// Reads `words` (the command name first; null entries are skipped) against the table. "-?" and
// "-b" are accepted by every command. An unknown option word gives kUnknownOptionStatus with
// `*problem_word` viewing it. The result's views point into `words`, which must outlive it.
Result<ParsedArguments> ParseOptionWords(std::span<const CommandOptionSpec> table,
                                         std::span<const CHAR16* const> words,
                                         const TextCollation& collation, bool allow_numbers,
                                         WideView* problem_word);

// ParseOptionWords over the running command's words, and with "-b" among them the page break on
// before the command's own work begins.
Result<ParsedArguments> ParseCommandArguments(std::span<const CommandOptionSpec> table,
                                              std::span<const CHAR16* const> words,
                                              const TextCollation& collation, bool allow_numbers,
                                              WideView* problem_word, PageBreakSwitch& page_break);
