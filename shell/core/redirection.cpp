// The redirections of one command line.
#include "shell/core/redirection.h"

#include <algorithm>

#include "shell/core/line_scanner.h"
#include "shell/lib/text_slice.h"

namespace {

enum class Stream : UINT8 { kError, kOutput, kInput };

struct RedirectionToken {
  WideView text;
  Stream stream;
  bool to_variable;
  bool append;
  bool utf16;
};

// Searched in this order, which decides the error when a line has several faults.
constexpr RedirectionToken kTokens[] = {
    {u" 2>>v ", Stream::kError, true, true, true},
    {u" 1>>v ", Stream::kOutput, true, true, true},
    {u" >>v ", Stream::kOutput, true, true, true},
    {u" >v ", Stream::kOutput, true, false, true},
    {u" 1>>a ", Stream::kOutput, false, true, false},
    {u" 1>> ", Stream::kOutput, false, true, true},
    {u" >> ", Stream::kOutput, false, true, true},
    {u" >>a ", Stream::kOutput, false, true, false},
    {u" 1>a ", Stream::kOutput, false, false, false},
    {u" >a ", Stream::kOutput, false, false, false},
    {u" 2>> ", Stream::kError, false, true, true},
    {u" 2>v ", Stream::kError, true, false, true},
    {u" 1>v ", Stream::kOutput, true, false, true},
    {u" 2>a ", Stream::kError, false, false, false},
    {u" 2> ", Stream::kError, false, false, true},
    {u" 1> ", Stream::kOutput, false, false, true},
    {u" > ", Stream::kOutput, false, false, true},
    {u" < ", Stream::kInput, false, false, true},
    {u" <a ", Stream::kInput, false, false, false},
    {u" <v ", Stream::kInput, true, false, true},
};

// Stands in the search copy for every character that cannot be part of a token.
constexpr CHAR16 kInert = 0xFFFF;

// Console reconnection would pull the consoles away from under a redirection.
constexpr WideView kReconnectingCommand = u"connect -r";

constexpr CHAR16 kVariableMark = u'%';

// Where a token was found: the target's name starts at `name_at` in the line.
struct FoundToken {
  const RedirectionToken* token;
  size_t name_at;
};

struct StreamTokens {
  std::optional<FoundToken> file;
  std::optional<FoundToken> variable;
};

Result<WideString> SearchCopy(WideView line) {
  WideString copy;
  TRY(copy.Reserve(line.size()));
  for (LineScanner scanner(line); !scanner.AtEnd(); scanner.Advance()) {
    TRY(copy.Append(scanner.Role() == CharacterRole::kActive ? scanner.Character() : kInert));
  }
  return copy;
}

// The name after a token: one word, read by the rules of words. A variable's name may stand
// between percent signs.
Result<WideString> TargetName(WideView text, bool variable) {
  while (!text.empty() && text[0] == kBlank) text.remove_prefix(1);
  if (variable && !text.empty() && text[0] == kVariableMark) {
    text.remove_prefix(1);
    text = Slice(text, 0, text.find(kVariableMark));
  }
  WordReader reader(text);
  auto raw = reader.Next();
  if (!raw.has_value() || !raw->has_value()) return Failure(EFI_INVALID_PARAMETER);
  WideString name = TRY(CleanWord(**raw, Quotes::kStrip));
  if (name.empty()) return Failure(EFI_INVALID_PARAMETER);
  return name;
}

Result<std::optional<RedirectionTarget>> Target(WideView line,
                                                const std::optional<FoundToken>& found) {
  if (!found.has_value()) return std::nullopt;
  const RedirectionToken& token = *found->token;
  return RedirectionTarget{.name = TRY(TargetName(Slice(line, found->name_at), token.to_variable)),
                           .to_variable = token.to_variable,
                           .append = token.append,
                           .utf16 = token.utf16};
}

bool SameFile(const std::optional<RedirectionTarget>& first,
              const std::optional<RedirectionTarget>& second, const TextCollation& collation) {
  return first && second && collation.SameNoCase(first->name, second->name);
}

bool SameVariable(const std::optional<RedirectionTarget>& first,
                  const std::optional<RedirectionTarget>& second) {
  return first && second && first->name.View() == second->name.View();
}

}  // namespace

Result<Redirections> ParseRedirections(WideView line, PipeEnds pipe,
                                       const TextCollation& collation) {
  WideString copy = TRY(SearchCopy(line));
  StreamTokens streams[3];
  size_t command_end = line.size();
  for (const RedirectionToken& token : kTokens) {
    const size_t at = copy.View().find(token.text);
    if (at == WideView::npos) continue;
    command_end = std::min(command_end, at);
    for (size_t index = 0; index < token.text.size(); ++index) copy.data()[at + index] = kBlank;
    StreamTokens& stream = streams[static_cast<size_t>(token.stream)];
    std::optional<FoundToken>& slot = token.to_variable ? stream.variable : stream.file;
    if (slot.has_value()) return Failure(EFI_INVALID_PARAMETER);
    slot = FoundToken{&token, at + token.text.size()};
    if (copy.View().find(token.text, at) != WideView::npos) return Failure(EFI_NOT_FOUND);
  }

  auto& [error_tokens, output_tokens, input_tokens] = streams;
  auto error_file = TRY(Target(line, error_tokens.file));
  auto output_file = TRY(Target(line, output_tokens.file));
  auto input_file = TRY(Target(line, input_tokens.file));
  auto error_variable = TRY(Target(line, error_tokens.variable));
  auto output_variable = TRY(Target(line, output_tokens.variable));
  auto input_variable = TRY(Target(line, input_tokens.variable));

  const bool error_given = error_file || error_variable;
  const bool output_given = output_file || output_variable;
  const bool input_given = input_file || input_variable;
  const bool conflict =
      SameFile(error_file, output_file, collation) || SameFile(error_file, input_file, collation) ||
      SameFile(output_file, input_file, collation) ||
      SameVariable(error_variable, input_variable) ||
      SameVariable(output_variable, input_variable) ||
      SameVariable(error_variable, output_variable) || (pipe.input_from_pipe && input_given) ||
      (pipe.output_to_pipe && output_given) || (error_file && error_variable) ||
      (output_file && output_variable) || (input_file && input_variable) ||
      ((error_given || output_given) && line.find(kReconnectingCommand) != WideView::npos);
  if (conflict) return Failure(EFI_INVALID_PARAMETER);

  return Redirections{
      .command = TrimBlanks(Slice(line, 0, command_end)),
      .error = error_file ? std::move(error_file) : std::move(error_variable),
      .output = output_file ? std::move(output_file) : std::move(output_variable),
      .input = input_file ? std::move(input_file) : std::move(input_variable),
  };
}
