// The table-driven option parser of the built-in commands.
#include "shell/lib/option_parser.h"

#include "shell/lib/number_text.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr WideView kHelpOption = u"-?";
constexpr WideView kPageBreakOption = u"-b";
constexpr size_t kUnlimited = SIZE_MAX;

// The word begins with `prefix`: exactly, or else without regard to case.
bool BeginsWith(WideView word, WideView prefix, const TextCollation& collation) {
  if (word.starts_with(prefix)) return true;
  return word.size() >= prefix.size() &&
         collation.SameNoCase(Slice(word, 0, prefix.size()), prefix);
}

std::optional<OptionKind> MatchOption(std::span<const CommandOptionSpec> table, WideView word,
                                      const TextCollation& collation) {
  if (word == kHelpOption || word == kPageBreakOption) return OptionFlag;
  for (const CommandOptionSpec& row : table) {
    const bool matches = row.Kind == OptionPrefix ? BeginsWith(word, row.Name, collation)
                                                  : collation.SameNoCase(word, row.Name);
    if (matches) return row.Kind;
  }
  return std::nullopt;
}

size_t ValuesWanted(OptionKind kind) {
  switch (kind) {
    case OptionValue:
    case OptionTimeValue:
      return 1;
    case OptionTwoValues:
      return 2;
    case OptionRestOfLine:
      return kUnlimited;
    default:
      return 0;
  }
}

Result<> AppendValue(ParsedParameter& option, WideView word) {
  if (!option.Value.has_value()) {
    option.Value = TRY(WideString::From(word));
    return {};
  }
  TRY(option.Value->Append(u' '));
  return option.Value->Append(word);
}

// A positional word that begins with '^' before an option character is that word without it.
WideView PositionalText(WideView word) {
  if (word.size() >= 2 && word[0] == u'^' &&
      (word[1] == u'-' || word[1] == u'+' || word[1] == u'/')) {
    return Slice(word, 1);
  }
  return word;
}

}  // namespace

bool IsOptionWord(WideView word, bool allow_numbers, bool time_numbers) {
  if (word.empty()) return false;
  const CHAR16 first = word[0];
  if (first != u'-' && first != u'+' && first != u'/') return false;
  if (allow_numbers && first != u'/' && LooksLikeNumber(Slice(word, 1), {}, time_numbers)) {
    return false;
  }
  return true;
}

Result<ParsedArguments> ParseOptionWords(std::span<const CommandOptionSpec> table,
                                         std::span<const CHAR16* const> words,
                                         const TextCollation& collation, bool allow_numbers,
                                         WideView* problem_word) {
  ParsedArguments parsed(collation);
  std::optional<ParsedParameter> pending;  // an option still waiting for its values
  size_t wanted = 0;
  size_t next_position = 0;
  auto finish_pending = [&]() -> Result<> {
    if (!pending.has_value()) return {};
    TRY(parsed.Add(std::move(*pending)));
    pending.reset();
    return {};
  };

  for (const CHAR16* text : words) {
    if (text == nullptr) continue;
    const WideView word = text;
    if (auto kind = MatchOption(table, word, collation)) {
      TRY(finish_pending());
      ParsedParameter option{.Name = word, .Kind = *kind, .Position = kNotPositional};
      wanted = ValuesWanted(*kind);
      if (wanted == 0) {
        TRY(parsed.Add(std::move(option)));
      } else {
        pending = std::move(option);
      }
      continue;
    }
    if (pending.has_value() &&
        !IsOptionWord(word, allow_numbers, pending->Kind == OptionTimeValue)) {
      TRY(AppendValue(*pending, word));  // taken as typed: a leading '^' stays
      if (wanted != kUnlimited && --wanted == 0) TRY(finish_pending());
      continue;
    }
    if (IsOptionWord(word, allow_numbers, false)) {
      if (problem_word != nullptr) *problem_word = word;
      return Failure(kUnknownOptionStatus);
    }
    WideString value = TRY(WideString::From(PositionalText(word)));
    TRY(parsed.Add({.Name = {},
                    .Kind = OptionPositional,
                    .Value = std::move(value),
                    .Position = next_position++}));
  }
  TRY(finish_pending());
  return parsed;
}

Result<ParsedArguments> ParseCommandArguments(std::span<const CommandOptionSpec> table,
                                              std::span<const CHAR16* const> words,
                                              const TextCollation& collation, bool allow_numbers,
                                              WideView* problem_word, PageBreakSwitch& page_break) {
  ParsedArguments parsed =
      TRY(ParseOptionWords(table, words, collation, allow_numbers, problem_word));
  if (parsed.HasOption(kPageBreakOption)) page_break.EnablePageBreak();
  return parsed;
}

bool ParsedArguments::Matches(const ParsedParameter& option, WideView key) const {
  if (option.Kind == OptionPrefix) return BeginsWith(option.Name, key, *collation_);
  return collation_->SameNoCase(option.Name, key);
}

const ParsedParameter* ParsedArguments::FindOption(WideView key) const {
  for (size_t index = parameters_.size(); index-- > 0;) {
    const ParsedParameter& parameter = parameters_[index];
    if (parameter.Position == kNotPositional && Matches(parameter, key)) return &parameter;
  }
  return nullptr;
}

std::optional<WideView> ParsedArguments::GetOptionValue(WideView key) const {
  const ParsedParameter* option = FindOption(key);
  if (option == nullptr) return std::nullopt;
  if (option->Kind == OptionPrefix) return Slice(option->Name, key.size());
  if (!option->Value.has_value()) return std::nullopt;
  return option->Value->View();
}

std::optional<WideView> ParsedArguments::GetPositionalValue(size_t position) const {
  if (position == kNotPositional) return std::nullopt;
  for (const ParsedParameter& parameter : parameters_) {
    if (parameter.Position == position) return parameter.Value->View();
  }
  return std::nullopt;
}

size_t ParsedArguments::CountPositionalValues() const {
  size_t count = 0;
  for (const ParsedParameter& parameter : parameters_) {
    if (parameter.Position != kNotPositional) ++count;
  }
  return count;
}
