// if [/i] [/s] condition then, else, endif: conditional blocks of a script. A true condition
// lets the script run on into the block; a false one moves it past the block's else or endif.
// The blocks are found again by searching the script's lines each time.
#include "base/print/format.h"
#include "shell/commands/level1/level1.h"
#include "shell/commands/level1/level1_messages.h"
#include "shell/commands/level1/script_lines.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr TagSearch kFindEndIf = {.direction = SearchDirection::kForward,
                                  .decrementer = u"endif",
                                  .incrementer = u"if",
                                  .move_past = true,
                                  .find_only = true};
constexpr TagSearch kFindIfBefore = {.direction = SearchDirection::kBackward,
                                     .decrementer = u"if",
                                     .incrementer = u"endif",
                                     .find_only = true};
constexpr TagSearch kFindIfBeforeElse = {.direction = SearchDirection::kBackward,
                                         .decrementer = u"if",
                                         .incrementer = u"else",
                                         .find_only = true};
constexpr TagSearch kGoToEndIf = {
    .direction = SearchDirection::kForward, .decrementer = u"endif", .incrementer = u"if"};

struct Comparison {
  bool case_insensitive = false;
  bool as_text = false;
};

enum class Operator { kGt, kLt, kEq, kNe, kGe, kLe, kUgt, kUlt, kUge, kUle };

struct OperatorWord {
  WideView word;
  Operator op;
};

// In the order they are tried: each matches as a prefix of the word.
constexpr OperatorWord kOperators[] = {
    {u"gt", Operator::kGt},   {u"lt", Operator::kLt},   {u"eq", Operator::kEq},
    {u"ne", Operator::kNe},   {u"ge", Operator::kGe},   {u"le", Operator::kLe},
    {u"==", Operator::kEq},   {u"ugt", Operator::kUgt}, {u"ult", Operator::kUlt},
    {u"uge", Operator::kUge}, {u"ule", Operator::kUle},
};

struct ErrorPrefix {
  WideView name;
  UINT64 bits;
};

constexpr ErrorPrefix kErrorPrefixes[] = {{u"efierror", 0x8000000000000000},
                                          {u"pierror", 0xA000000000000000},
                                          {u"oemerror", 0xC000000000000000}};

class Condition {
 public:
  Condition(CommandContext& context, ScriptFrame& frame)
      : words_(context.Words), collation_(context.Shell.Collation()), frame_(frame) {}

  SHELL_STATUS Run();

 private:
  WideView Word(size_t index) const { return words_[index]; }
  bool Is(size_t index, WideView keyword) const {
    return collation_.SameNoCase(Word(index), keyword);
  }
  bool StartsWith(WideView text, WideView keyword) const {
    return text.size() >= keyword.size() &&
           collation_.SameNoCase(text.substr(0, keyword.size()), keyword);
  }
  // A function name counts only as the whole word or directly followed by '(': an operand such
  // as "profile1" or "notes.txt" is an operand.
  bool IsFunctionWord(WideView text, WideView name) const {
    return StartsWith(text, name) && (text.size() == name.size() || text[name.size()] == u'(');
  }
  // The text between "name(" and the closing ')' that ends the word.
  std::optional<WideView> FunctionArgument(WideView text, WideView name) const {
    if (text.size() < name.size() + 2 || text[name.size()] != u'(' || text.back() != u')') {
      return std::nullopt;
    }
    return text.substr(name.size() + 1, text.size() - name.size() - 2);
  }

  Result<bool> Evaluate(size_t first, size_t last);
  Result<std::optional<bool>> EvaluateFunction(size_t first, size_t last);
  Result<WideString> Operand(WideView word);
  bool Compare(WideView left, Operator op, WideView right) const;
  SHELL_STATUS SkipBlock(bool result, WideView word);

  std::span<const CHAR16* const> words_;
  const TextCollation& collation_;
  ScriptFrame& frame_;
  Comparison comparison_;
};

SHELL_STATUS Condition::SkipBlock(bool result, WideView word) {
  if (!SkipToBlockEnd(frame_, result, collation_)) {
    (void)Print(Level1::kSyntaxAfterWord, u"if", word);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Condition::Run() {
  // "/i" and "/s" are options only before the condition; later they are operands.
  size_t start = 1;
  while (start < words_.size() && start <= 2) {
    if (Is(start, u"/i")) {
      comparison_.case_insensitive = true;
    } else if (Is(start, u"/s")) {
      comparison_.as_text = true;
    } else {
      break;
    }
    ++start;
  }
  bool result = false;
  std::optional<WideView> join;
  while (start < words_.size()) {
    if (Is(start, u"then")) {
      if (start + 1 != words_.size()) {
        (void)Print(Level1::kThenNotLast, u"if");
        return SHELL_INVALID_PARAMETER;
      }
      return SkipBlock(result, Word(start));
    }
    size_t end = start;
    while (end < words_.size() && !Is(end, u"or") && !Is(end, u"and") && !Is(end, u"then")) ++end;
    if (end == words_.size()) {
      (void)Print(Level1::kNoMatchingTag, u"Then", u"If", CurrentLineNumber(frame_));
      return SHELL_INVALID_PARAMETER;
    }
    auto value = Evaluate(start, end - 1);
    if (!value) return SHELL_INVALID_PARAMETER;
    if (!join) {
      result = *value;
    } else if (collation_.SameNoCase(*join, u"and")) {
      result = result && *value;
    } else {
      result = result || *value;
    }
    // A true result before "or", or a false one before "and", decides the whole line.
    if ((Is(end, u"or") && result) || (Is(end, u"and") && !result)) {
      return SkipBlock(result, Word(start));
    }
    if (Is(end, u"then")) {
      start = end;
      continue;
    }
    join = Word(end);
    start = end + 1;
  }
  return SHELL_SUCCESS;
}

Result<bool> Condition::Evaluate(size_t first, size_t last) {
  bool negate = false;
  if (first <= last && Is(first, u"not")) {
    negate = true;
    ++first;
  }
  if (first > last) {
    (void)Print(Level1::kSyntaxAfterAnalyzing, first < words_.size() ? Word(first) : u"");
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (auto function = TRY(EvaluateFunction(first, last))) return *function != negate;
  if (last - first + 1 < 3) {
    (void)Print(Level1::kSyntaxAfterAnalyzing, Word(first));
    return Failure(EFI_INVALID_PARAMETER);
  }
  bool plain_first = true;
  for (const ErrorPrefix& prefix : kErrorPrefixes) {
    if (StartsWith(Word(first), prefix.name)) plain_first = false;
  }
  if (plain_first && last - first + 1 > 3) {
    (void)Print(Level1::kSyntaxAfter, Word(first + 2));
    return Failure(EFI_INVALID_PARAMETER);
  }
  auto left = Operand(Word(first));
  std::optional<Operator> op;
  for (const OperatorWord& candidate : kOperators) {
    if (StartsWith(Word(first + 1), candidate.word)) {
      op = candidate.op;
      break;
    }
  }
  if (left && !op) (void)Print(Level1::kNoBinaryOperator, Word(first + 1));
  auto right = left ? Operand(Word(first + 2)) : Result<WideString>(Failure(EFI_ABORTED));
  if (!left || !op || !right) return Failure(EFI_INVALID_PARAMETER);
  return Compare(*left, *op, *right) != negate;
}

// The function forms: none when the word is no function's name.
Result<std::optional<bool>> Condition::EvaluateFunction(size_t first, size_t last) {
  const WideView word = Word(first);
  if (IsFunctionWord(word, u"isint")) {
    auto argument = FunctionArgument(word, u"isint");
    if (!argument) {
      (void)Print(Level1::kSyntaxAfterAnalyzing, u"isint");
      return Failure(EFI_INVALID_PARAMETER);
    }
    return std::optional<bool>(IsNumberText(*argument, false));
  }
  for (WideView name : {WideView(u"exists"), WideView(u"exist")}) {
    if (!IsFunctionWord(word, name)) continue;
    std::optional<WideView> pattern;
    if (word.size() == name.size()) {
      if (last == first + 1) pattern = Word(first + 1);
    } else {
      pattern = FunctionArgument(word, name);
    }
    if (!pattern) {
      (void)Print(Level1::kSyntaxAfterAnalyzing, u"exist(s)");
      return Failure(EFI_INVALID_PARAMETER);
    }
    return std::optional<bool>(FileExistsByPattern(*pattern).has_value());
  }
  if (IsFunctionWord(word, u"available")) {
    auto name = FunctionArgument(word, u"available");
    if (!name) {
      (void)Print(Level1::kSyntaxAfterAnalyzing, u"available");
      return Failure(EFI_INVALID_PARAMETER);
    }
    if (IsFilePath(*name)) return std::optional<bool>(true);
    auto found = FindFileOnSearchPath(*name);
    return std::optional<bool>(found && IsFilePath(*found));
  }
  if (IsFunctionWord(word, u"profile")) {
    auto name = FunctionArgument(word, u"profile");
    if (!name) {
      (void)Print(Level1::kSyntaxAfterAnalyzing, u"profile");
      return Failure(EFI_INVALID_PARAMETER);
    }
    const WideView profiles = ViewOf(LookupEnvironmentVariable(u"profiles"));
    const size_t at = name->empty() ? WideView::npos : profiles.find(*name);
    const bool listed = at != WideView::npos && at > 0 && profiles[at - 1] == u';' &&
                        at + name->size() < profiles.size() && profiles[at + name->size()] == u';';
    return std::optional<bool>(listed);
  }
  return std::optional<bool>();
}

// An operand as compared: the word, or for efierror(n), pierror(n) and oemerror(n) the status
// number with its class bits, as "0x" and the hexadecimal digits of its low 32 bits.
Result<WideString> Condition::Operand(WideView word) {
  for (const ErrorPrefix& prefix : kErrorPrefixes) {
    if (!StartsWith(word, prefix.name)) continue;
    const WideView rest = word.substr(prefix.name.size());
    const size_t close = rest.find(u')');
    if (rest.empty() || rest[0] != u'(' || close == WideView::npos ||
        !IsNumberText(rest.substr(1, close - 1), false)) {
      (void)Print(Level1::kSyntaxAfterAnalyzing, prefix.name);
      return Failure(EFI_INVALID_PARAMETER);
    }
    const UINT64 value = NumberFromText(rest.substr(1, close - 1)) | prefix.bits;
    return FormatText(u"0x%X", PackPrintArguments(static_cast<UINT32>(value)).View());
  }
  return WideString::From(word);
}

// A number word's signed value: the '-' is taken off before the number is read.
INT64 SignedValueOf(WideView text) {
  if (!text.empty() && text[0] == u'-') return -static_cast<INT64>(NumberFromText(text.substr(1)));
  return static_cast<INT64>(NumberFromText(text));
}

template <typename T>
bool Holds(Operator op, T left, T right) {
  switch (op) {
    case Operator::kGt:
    case Operator::kUgt:
      return left > right;
    case Operator::kLt:
    case Operator::kUlt:
      return left < right;
    case Operator::kEq:
      return left == right;
    case Operator::kNe:
      return left != right;
    case Operator::kGe:
    case Operator::kUge:
      return left >= right;
    case Operator::kLe:
    case Operator::kUle:
      return left <= right;
  }
  return false;
}

bool Condition::Compare(WideView left, Operator op, WideView right) const {
  if (!comparison_.as_text && IsNumberText(left, false) && IsNumberText(right, false)) {
    const INT64 a = SignedValueOf(left);
    const INT64 b = SignedValueOf(right);
    const bool is_unsigned = op == Operator::kUgt || op == Operator::kUlt || op == Operator::kUge ||
                             op == Operator::kUle;
    if (is_unsigned) return Holds<UINT64>(op, static_cast<UINT64>(a), static_cast<UINT64>(b));
    return Holds<INT64>(op, a, b);
  }
  const INT64 exact = left.compare(right);
  if (Holds<INT64>(op, exact, 0)) return true;
  return comparison_.case_insensitive && Holds<INT64>(op, collation_.CompareNoCase(left, right), 0);
}

SHELL_STATUS RunIf(CommandContext& context) {
  ScriptFrame* frame = context.Shell.CurrentScript();
  if (frame == nullptr) {
    (void)Print(Level1::kOutsideScript, u"if");
    return SHELL_UNSUPPORTED;
  }
  if (context.Words.size() < 3) {
    (void)Print(Level1::kTooFewArguments, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!MoveScriptToTag(*frame, kFindEndIf, std::nullopt, context.Shell.Collation())) {
    (void)Print(Level1::kNoMatchingTag, u"EndIf", u"If", CurrentLineNumber(*frame));
    return SHELL_DEVICE_ERROR;
  }
  return Condition(context, *frame).Run();
}

SHELL_STATUS RunElse(CommandContext& context) {
  if (context.Words.size() > 1) {
    (void)Print(Level1::kTooManyArguments, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  ScriptFrame* frame = context.Shell.CurrentScript();
  if (frame == nullptr) {
    (void)Print(Level1::kOutsideScript, u"Else");
    return SHELL_UNSUPPORTED;
  }
  const TextCollation& collation = context.Shell.Collation();
  if (!MoveScriptToTag(*frame, kFindIfBefore, std::nullopt, collation) ||
      !MoveScriptToTag(*frame, kFindIfBeforeElse, std::nullopt, collation)) {
    (void)Print(Level1::kNoMatchingTag, u"If", u"Else", CurrentLineNumber(*frame));
    return SHELL_DEVICE_ERROR;
  }
  const UINTN line = CurrentLineNumber(*frame);
  if (!MoveScriptToTag(*frame, kGoToEndIf, std::nullopt, collation)) {
    (void)Print(Level1::kNoMatchingTag, u"EndIf", u"Else", line);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunEndIf(CommandContext& context) {
  if (context.Words.size() > 1) {
    (void)Print(Level1::kTooManyArguments, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  ScriptFrame* frame = context.Shell.CurrentScript();
  if (frame == nullptr) {
    (void)Print(Level1::kOutsideScript, u"Endif");
    return SHELL_UNSUPPORTED;
  }
  if (!MoveScriptToTag(*frame, kFindIfBefore, std::nullopt, context.Shell.Collation())) {
    (void)Print(Level1::kNoMatchingTag, u"If", u"EndIf", CurrentLineNumber(*frame));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kIfCommand = {.Name = u"if",
                                          .Options = {},
                                          .AllowNumbers = true,
                                          .UnknownOption = PrintLevel1Unknown,
                                          .ParseFailed = OutOfResourcesOnParseFailure,
                                          .Run = RunIf,
                                          .ReadsWordsAsTyped = true};
constinit const CommandSpec kElseCommand = {.Name = u"else",
                                            .Options = {},
                                            .AllowNumbers = true,
                                            .UnknownOption = PrintLevel1Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunElse,
                                            .ReadsWordsAsTyped = true};
constinit const CommandSpec kEndIfCommand = {.Name = u"endif",
                                             .Options = {},
                                             .AllowNumbers = true,
                                             .UnknownOption = PrintLevel1Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunEndIf,
                                             .ReadsWordsAsTyped = true};
