// Loading scripts and preparing their lines.
#include "shell/core/script.h"

#include "shell/lib/text_replace.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr CHAR16 kCommentMark = u'#';
constexpr CHAR16 kLabelMark = u':';
constexpr WideView kMissingArgument = u"\"\"";

// The line up to its first '#' that no '^' escapes. "^#" stays as it is for the command line,
// which strips the caret itself; "^:" loses its caret here so that a label is a label.
Result<WideString> StripComment(WideView line) {
  WideString kept;
  TRY(kept.Reserve(line.size()));
  for (size_t at = 0; at < line.size(); ++at) {
    const CHAR16 character = line[at];
    if (character == kEscapeCharacter && at + 1 < line.size()) {
      if (line[at + 1] == kLabelMark) {
        TRY(kept.Append(kLabelMark));
        ++at;
        continue;
      }
      if (line[at + 1] == kCommentMark) {
        TRY(kept.Append(Slice(line, at, 2)));
        ++at;
        continue;
      }
    }
    if (character == kCommentMark) break;
    TRY(kept.Append(character));
  }
  return kept;
}

Result<> ReplaceAll(WideString& text, WideView find, WideView replace) {
  if (text.empty() || text.View().find(find) == WideView::npos) return {};
  text = TRY(CopyWithReplace(text, find, replace, false));
  return {};
}

}  // namespace

Result<Owned<ScriptFrame>> LoadScript(WideView path, std::span<const CHAR16* const> words,
                                      ByteSource& file) {
  Owned<ScriptFrame> frame = TRY(Owned<ScriptFrame>::Make());
  frame->ScriptPath = TRY(WideString::From(path));
  frame->ScriptArgc = words.size();
  for (size_t index = 0; index < words.size() && index < kScriptArguments; ++index) {
    WideString word = TRY(WideString::From(index == 0 ? path : ViewOf(words[index])));
    TRY(frame->ScriptArgv.Append(std::move(word)));
  }
  LineReader reader(file);
  for (size_t number = 1;; ++number) {
    auto line = TRY(reader.Next());
    if (!line.has_value()) break;
    if (line->empty() || (*line)[0] == kCommentMark) continue;
    TRY(frame->ScriptLines.Append(ScriptLine{.LineNumber = number, .LineText = std::move(*line)}));
  }
  return frame;
}

Result<WideString> PrepareScriptLine(const ScriptFrame& frame, WideView line) {
  WideString prepared = TRY(StripComment(Slice(line, 0, kScriptLineLimit)));
  // From the highest index down, so that %1 does not eat the front of %10's neighbours first.
  const size_t given = std::min(frame.ScriptArgc, frame.ScriptArgv.size());
  CHAR16 reference[] = {u'%', u'0'};
  for (size_t index = given; index-- > 0;) {
    if (frame.ScriptArgv[index].empty()) continue;  // shifted away: "" below
    reference[1] = static_cast<CHAR16>(u'0' + index);
    TRY(ReplaceAll(prepared, WideView(reference, 2), frame.ScriptArgv[index]));
  }
  for (CHAR16 digit = u'1'; digit <= u'9'; ++digit) {
    reference[1] = digit;
    TRY(ReplaceAll(prepared, WideView(reference, 2), kMissingArgument));
  }
  prepared.Truncate(kScriptLineLimit);
  return prepared;
}
