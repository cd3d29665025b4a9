// The line searches of the block commands.
#include "shell/commands/level1/script_lines.h"

WideView FirstWordOfLine(WideView line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == u' ' || line[start] == u'\t')) ++start;
  size_t end = start;
  while (end < line.size() && line[end] != u' ') ++end;
  return line.substr(start, end - start);
}

UINTN CurrentLineNumber(const ScriptFrame& frame) {
  return frame.AtEnd() ? 0 : frame.ScriptLines[frame.CurrentScriptLine].LineNumber;
}

namespace {

// One line's part of a search; `count` is the nesting depth still to close.
bool IsTarget(WideView word, const TagSearch& search, std::optional<WideView> label, size_t& count,
              const TextCollation& collation) {
  if (collation.SameNoCase(word, search.incrementer)) {
    ++count;
  } else if (collation.SameNoCase(word, search.decrementer) && count > 0) {
    --count;
  }
  if (label) return count == 0 && collation.SameNoCase(word, *label);
  return count == 0;
}

}  // namespace

bool MoveScriptToTag(ScriptFrame& frame, const TagSearch& search, std::optional<WideView> label,
                     const TextCollation& collation) {
  const size_t lines = frame.ScriptLines.size();
  const size_t current = frame.CurrentScriptLine;
  size_t count = label ? 0 : 1;
  std::optional<size_t> target;
  if (search.direction == SearchDirection::kForward) {
    for (size_t at = current + 1; at < lines && !target; ++at) {
      if (IsTarget(FirstWordOfLine(frame.ScriptLines[at].LineText), search, label, count,
                   collation)) {
        target = at;
      }
    }
    for (size_t at = 0; search.wrap_around && !target && at < current && at < lines; ++at) {
      if (IsTarget(FirstWordOfLine(frame.ScriptLines[at].LineText), search, label, count,
                   collation)) {
        target = at;
      }
    }
  } else {
    for (size_t at = current; at > 0 && !target; --at) {
      if (IsTarget(FirstWordOfLine(frame.ScriptLines[at - 1].LineText), search, label, count,
                   collation)) {
        target = at - 1;
      }
    }
  }
  if (!target) return false;
  if (!search.find_only) {
    if (!search.move_past) {
      frame.CurrentScriptLine = *target;
    } else if (search.direction == SearchDirection::kForward) {
      frame.CurrentScriptLine = *target + 1;
    } else {
      frame.CurrentScriptLine = *target == 0 ? lines : *target - 1;
    }
  }
  return true;
}

Result<> SkipToBlockEnd(ScriptFrame& frame, bool condition, const TextCollation& collation) {
  if (condition) return {};
  size_t count = 1;
  for (size_t at = frame.CurrentScriptLine + 1; at < frame.ScriptLines.size(); ++at) {
    const WideView word = FirstWordOfLine(frame.ScriptLines[at].LineText);
    if (collation.SameNoCase(word, u"if")) {
      ++count;
      continue;
    }
    bool target = false;
    if (count == 1 && collation.SameNoCase(word, u"else")) {
      target = true;
    } else if (collation.SameNoCase(word, u"endif")) {
      target = --count == 0;
    }
    if (target) {
      frame.CurrentScriptLine = at + 1;
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}
