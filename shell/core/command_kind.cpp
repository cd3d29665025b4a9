// Classifying the first word of a command line.
#include "shell/core/command_kind.h"

#include "shell/lib/text_slice.h"

namespace {

constexpr WideView kScriptOnlyCommands[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};
constexpr WideView kScriptExtension = u".NSH";
constexpr CHAR16 kMappingMark = u':';

}  // namespace

CommandKind ClassifyCommandWord(WideView word, const CommandNames& commands,
                                CommandFileFinder& files, const TextCollation& collation) {
  if (commands.IsCommandRegistered(word)) return CommandKind::kCommand;
  if (!word.empty() && word.back() == kMappingMark) {
    if (word.find(u' ') != WideView::npos) return CommandKind::kUnknown;
    return word.find(kMappingMark) == word.size() - 1 ? CommandKind::kFileSystemChange
                                                      : CommandKind::kUnknown;
  }
  auto found = files.FindFileOnPath(word);
  if (!found) return CommandKind::kUnknown;
  const WideView path = *found;
  if (path.size() > kScriptExtension.size() &&
      collation.SameNoCase(Slice(path, path.size() - kScriptExtension.size()), kScriptExtension)) {
    return CommandKind::kScript;
  }
  return CommandKind::kProgram;
}

bool IsScriptOnlyCommand(WideView word, const TextCollation& collation) {
  for (WideView command : kScriptOnlyCommands) {
    if (collation.SameNoCase(word, command)) return true;
  }
  return false;
}
