// for %x in word... / for %x run (start end [step]), and endfor: loops of a script. The loop's
// state lives with the for line while it runs; each pass sets the loop variable, which the
// lines of the script then see replaced.
#include "base/print/format.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level1/level1.h"
#include "shell/commands/level1/level1_messages.h"
#include "shell/commands/level1/script_lines.h"
#include "shell/lib/number_text.h"

namespace {

constexpr TagSearch kFindEndFor = {.direction = SearchDirection::kForward,
                                   .decrementer = u"endfor",
                                   .incrementer = u"for",
                                   .move_past = true,
                                   .find_only = true};
constexpr TagSearch kLeaveLoop = {.direction = SearchDirection::kForward,
                                  .decrementer = u"endfor",
                                  .incrementer = u"for",
                                  .move_past = true};
constexpr TagSearch kBackToFor = {
    .direction = SearchDirection::kBackward, .decrementer = u"for", .incrementer = u"endfor"};

// A running loop. A list loop keeps its elements as ` "a" "b"` with the place of the next one;
// a range loop has a step other than 0.
struct ForLoopRecord final : ScriptLineData {
  INT64 LoopValue = 0;
  INT64 LoopEnd = 0;
  INT64 LoopStep = 0;
  WideString LoopVariable;
  WideString ListText;
  size_t ListPosition = 0;
  bool DropVariableAtEnd = false;
};

bool HasLoopVariable(const ScriptFrame& frame, WideView key) {
  for (const SubstitutionEntry& entry : frame.SubstitutionList) {
    if (entry.Key.View() == key) return true;
  }
  return false;
}

Result<> SetLoopVariable(ScriptFrame& frame, WideView key, WideView value) {
  WideString copy = TRY(WideString::From(value));
  for (SubstitutionEntry& entry : frame.SubstitutionList) {
    if (entry.Key.View() == key) {
      entry.Value = std::move(copy);
      return {};
    }
  }
  return frame.SubstitutionList.Append(
      SubstitutionEntry{.Key = TRY(WideString::From(key)), .Value = std::move(copy)});
}

void RemoveLoopVariable(ScriptFrame& frame, WideView key) {
  for (size_t at = 0; at < frame.SubstitutionList.size(); ++at) {
    if (frame.SubstitutionList[at].Key.View() == key) {
      frame.SubstitutionList.Erase(at);
      return;
    }
  }
}

bool HasPatternCharacters(WideView word) { return word.find_first_of(u"*?[]") != WideView::npos; }

Result<> AppendQuoted(WideString& text, WideView word) {
  TRY(text.Append(u" \""));
  TRY(text.Append(word));
  return text.Append(u'"');
}

Result<WideString> ListTextOf(std::span<const CHAR16* const> words) {
  WideString text;
  TRY(text.Reserve(0));
  for (const CHAR16* raw : words) {
    const WideView word = ViewOf(raw);
    if (HasPatternCharacters(word)) {
      OpenedFiles files;
      if (files.Open(word, EFI_FILE_MODE_READ) && !files.Entries().empty()) {
        for (EFI_SHELL_FILE_INFO& file : files.Entries()) TRY(AppendQuoted(text, file.FullName));
        continue;
      }
    } else if (word.size() >= 2 && word.front() == u'"' && word.back() == u'"') {
      TRY(text.Append(u' '));
      TRY(text.Append(word));
      continue;
    }
    TRY(AppendQuoted(text, word));
  }
  return text;
}

// A number of the range form: an optional '-', then a digit first, at most six characters.
bool IsRangeNumber(WideView text) {
  if (!text.empty() && text[0] == u'-') text.remove_prefix(1);
  if (text.empty() || text[0] < u'0' || text[0] > u'9') return false;
  return text.size() <= 6 || text.substr(0, 7).find(u' ') != WideView::npos;
}

// The number at the start of the text, up to a blank; a number that does not convert (such as
// "5x") is no number rather than -1.
std::optional<INT64> RangeNumberValue(WideView text) {
  if (!IsRangeNumber(text)) return std::nullopt;
  const bool negative = text[0] == u'-';
  if (negative) text.remove_prefix(1);
  auto value = ParseNumberText(text, {.stop_at_space = true});
  if (!value) return std::nullopt;
  return negative ? -static_cast<INT64>(*value) : static_cast<INT64>(*value);
}

size_t SkipBlanks(WideView text, size_t at) {
  while (at < text.size() && text[at] == u' ') ++at;
  return at;
}

size_t EndOfNumber(WideView text, size_t at) {
  while (at < text.size() && text[at] != u' ') ++at;
  return at;
}

// "(start end [step])": false when the text does not read so.
bool ReadRange(WideView text, ForLoopRecord& record) {
  const size_t close = text.find(u')');
  if (text.empty() || text[0] != u'(' || close == WideView::npos ||
      SkipBlanks(text, close + 1) != text.size()) {
    return false;
  }
  text = text.substr(0, close);
  size_t at = SkipBlanks(text, 1);
  auto start = RangeNumberValue(text.substr(at));
  at = EndOfNumber(text, at);
  if (!start || at == text.size()) return false;
  at = SkipBlanks(text, at);
  auto end = RangeNumberValue(text.substr(at));
  if (!end) return false;
  record.LoopValue = *start;
  record.LoopEnd = *end;
  record.LoopStep = *start < *end ? 1 : -1;
  at = EndOfNumber(text, at);
  if (at < text.size()) {
    at = SkipBlanks(text, at);
    if (at < text.size()) {
      auto step = RangeNumberValue(text.substr(at));
      // A step of 0 would never reach the end, and 0 is the mark of a list loop.
      if (!step || *step == 0 || EndOfNumber(text, at) != text.size()) return false;
      record.LoopStep = *step;
    }
  }
  return true;
}

SHELL_STATUS StartLoop(CommandContext& context, ScriptFrame& frame, ScriptLine& line) {
  const TextCollation& collation = context.Shell.Collation();
  if (!MoveScriptToTag(frame, kFindEndFor, std::nullopt, collation)) {
    (void)Print(Level1::kNoMatchingTag, u"EndFor", u"For", CurrentLineNumber(frame));
    return SHELL_DEVICE_ERROR;
  }
  const WideView variable = context.Words[1];
  const bool letter = variable.size() == 2 && ((variable[1] >= u'A' && variable[1] <= u'Z') ||
                                               (variable[1] >= u'a' && variable[1] <= u'z'));
  if (variable.empty() || variable[0] != u'%' || !letter) {
    (void)Print(Level1::kBadIndexVariable, variable);
    return SHELL_INVALID_PARAMETER;
  }
  auto record = Owned<ForLoopRecord>::Make();
  if (!record) return SHELL_OUT_OF_RESOURCES;
  if (!(*record)->LoopVariable.Append(variable)) return SHELL_OUT_OF_RESOURCES;
  (*record)->DropVariableAtEnd = !HasLoopVariable(frame, variable);
  const WideView kind = context.Words[2];
  const auto rest = context.Words.subspan(3);
  if (collation.SameNoCase(kind, u"in")) {
    auto list = ListTextOf(rest);
    if (!list) return SHELL_OUT_OF_RESOURCES;
    (*record)->ListText = std::move(*list);
  } else if (collation.SameNoCase(kind, u"run")) {
    WideString range;
    for (size_t at = 0; at < rest.size(); ++at) {
      const WideView word = rest[at];
      if (at + 1 < rest.size() && word.find(u')') != WideView::npos) {
        return SHELL_INVALID_PARAMETER;
      }
      if ((at > 0 && !range.Append(u' ')) || !range.Append(word)) return SHELL_OUT_OF_RESOURCES;
    }
    if (!ReadRange(range, **record)) {
      (void)Print(Level1::kBadArgumentAtLine, range.View(), CurrentLineNumber(frame));
      return SHELL_INVALID_PARAMETER;
    }
  } else {
    (void)Print(Level1::kBadArgumentAtLine, kind, CurrentLineNumber(frame));
    return SHELL_INVALID_PARAMETER;
  }
  line.LineData = Owned<ScriptLineData>::Adopt(record->Release());
  return SHELL_SUCCESS;
}

SHELL_STATUS EndLoop(ScriptFrame& frame, ScriptLine& line, const TextCollation& collation) {
  auto& record = static_cast<ForLoopRecord&>(*line.LineData);
  WideString variable = std::move(record.LoopVariable);
  const bool drop = record.DropVariableAtEnd;
  line.LineData = {};
  if (!MoveScriptToTag(frame, kLeaveLoop, std::nullopt, collation)) {
    (void)Print(Level1::kNoMatchingTag, u"EndFor", u"For", CurrentLineNumber(frame));
    return SHELL_DEVICE_ERROR;
  }
  if (drop) RemoveLoopVariable(frame, variable);
  return SHELL_SUCCESS;
}

// One pass: the variable takes the next value, or the loop ends.
SHELL_STATUS NextPass(ScriptFrame& frame, ScriptLine& line, bool first_pass,
                      const TextCollation& collation) {
  auto& record = static_cast<ForLoopRecord&>(*line.LineData);
  if (line.ResetFlag) {
    record.ListPosition = 0;
    line.ResetFlag = false;
    first_pass = true;
  }
  if (record.LoopStep != 0) {
    if (!first_pass) record.LoopValue += record.LoopStep;
    auto text = FormatText(u"%Ld", PackPrintArguments(record.LoopValue).View());
    if (!text || !SetLoopVariable(frame, record.LoopVariable, *text)) return SHELL_OUT_OF_RESOURCES;
    const bool done = (record.LoopStep > 0 && record.LoopValue > record.LoopEnd) ||
                      (record.LoopStep < 0 && record.LoopValue < record.LoopEnd);
    return done ? EndLoop(frame, line, collation) : SHELL_SUCCESS;
  }
  const WideView list = record.ListText;
  size_t at = record.ListPosition;
  if (at >= list.size()) return EndLoop(frame, line, collation);
  if (at < list.size() && list[at] == u' ') ++at;
  if (at < list.size() && list[at] == u'"') ++at;
  WideView element = list.substr(at);
  element = element.substr(0, element.find(u"\" \""));
  while (!element.empty() && element.back() == u'"') element.remove_suffix(1);
  if (!SetLoopVariable(frame, record.LoopVariable, element)) return SHELL_OUT_OF_RESOURCES;
  at += element.size();
  if (at < list.size() && list[at] == u'"') ++at;
  record.ListPosition = at;
  return SHELL_SUCCESS;
}

SHELL_STATUS RunFor(CommandContext& context) {
  ScriptFrame* frame = context.Shell.CurrentScript();
  if (frame == nullptr) {
    (void)Print(Level1::kOutsideScript, u"for");
    return SHELL_UNSUPPORTED;
  }
  if (context.Words.size() < 4) {
    (void)Print(Level1::kTooFewArguments, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  if (frame->AtEnd()) return SHELL_DEVICE_ERROR;
  ScriptLine& line = frame->ScriptLines[frame->CurrentScriptLine];
  bool first_pass = false;
  if (!line.LineData) {
    const SHELL_STATUS started = StartLoop(context, *frame, line);
    if (started != SHELL_SUCCESS) return started;
    first_pass = true;
  }
  return NextPass(*frame, line, first_pass, context.Shell.Collation());
}

SHELL_STATUS RunEndFor(CommandContext& context) {
  ScriptFrame* frame = context.Shell.CurrentScript();
  if (frame == nullptr) {
    (void)Print(Level1::kOutsideScript, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (context.Words.size() > 1) {
    (void)Print(Level1::kTooManyArguments, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  if (!MoveScriptToTag(*frame, kBackToFor, std::nullopt, context.Shell.Collation())) {
    (void)Print(Level1::kNoMatchingTag, u"For", u"EndFor", CurrentLineNumber(*frame));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kForCommand = {.Name = u"for",
                                           .Options = {},
                                           .AllowNumbers = true,
                                           .UnknownOption = PrintLevel1Unknown,
                                           .ParseFailed = OutOfResourcesOnParseFailure,
                                           .Run = RunFor,
                                           .ReadsWordsAsTyped = true};
constinit const CommandSpec kEndForCommand = {.Name = u"endfor",
                                              .Options = {},
                                              .AllowNumbers = true,
                                              .UnknownOption = PrintLevel1Unknown,
                                              .ParseFailed = OutOfResourcesOnParseFailure,
                                              .Run = RunEndFor,
                                              .ReadsWordsAsTyped = true};
