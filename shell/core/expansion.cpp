// Expanding a command line: aliases, variables and the help shortcut.
#include "shell/core/expansion.h"

#include "shell/core/line_scanner.h"
#include "shell/lib/text_replace.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr CHAR16 kReferenceMark = u'%';
constexpr WideView kEscapedReferenceMark = u"^%";
constexpr WideView kHelpOption = u"-?";
constexpr WideView kHelpCommand = u"help ";

bool IsEscapedAt(WideView text, size_t position) {
  return position > 0 && text[position - 1] == kEscapeCharacter;
}

bool IsNameStart(CHAR16 character) {
  return (character >= u'A' && character <= u'Z') || (character >= u'a' && character <= u'z') ||
         character == u'_';
}

bool IsVariableName(WideView text) {
  if (text.empty() || !IsNameStart(text[0])) return false;
  for (CHAR16 character : Slice(text, 1)) {
    if (!IsNameStart(character) && !(character >= u'0' && character <= u'9')) return false;
  }
  return true;
}

Result<WideString> ExpandAlias(WideView line, const ExpansionScope& scope) {
  WordReader reader(line);
  auto first = reader.Next();
  if (!first.has_value() || !first->has_value() || scope.commands.IsCommandRegistered(**first)) {
    return WideString::From(line);
  }
  auto alias = scope.aliases.GetAlias(**first);
  if (!alias.has_value()) {
    if (alias.error() == EFI_OUT_OF_RESOURCES) return Failure(EFI_OUT_OF_RESOURCES);
    return WideString::From(line);  // no alias, or none that can be read
  }
  // The command text is not looked up again, so an alias naming an alias runs no further.
  WideString expanded = std::move(alias->Command);
  TRY(expanded.Append(reader.Rest()));
  return expanded;
}

Result<> Substitute(WideString& line, WideView key, WideView value) {
  if (FindUnescapedText(line, key) == WideView::npos) return {};
  line = TRY(CopyWithReplace(line, key, value, true));
  return {};
}

// Removes every %name% whose two percent signs lie on the same side of every double quote. The
// names that exist have been replaced already, so what is left names nothing.
Result<WideString> RemoveMissingReferences(WideView line) {
  WideString kept;
  TRY(kept.Reserve(line.size()));
  bool quoted = false;
  size_t open = WideView::npos;  // where a reference may begin, in `kept`
  for (size_t at = 0; at < line.size(); ++at) {
    const CHAR16 character = line[at];
    if (character == kQuoteCharacter && !IsEscapedAt(line, at)) {
      if (!quoted &&
          FindUnescapedText(line, WideView(&kQuoteCharacter, 1), at + 1) == WideView::npos) {
        TRY(kept.Append(Slice(line, at)));
        return kept;
      }
      quoted = !quoted;
      open = WideView::npos;
    } else if (character == kReferenceMark && !IsEscapedAt(line, at)) {
      if (open == WideView::npos) {
        open = kept.size();
      } else if (IsVariableName(Slice(kept.View(), open + 1))) {
        kept.Truncate(open);
        open = WideView::npos;
        continue;
      } else {
        open = WideView::npos;  // a closing percent sign does not open the next reference
      }
    }
    TRY(kept.Append(character));
  }
  return kept;
}

Result<WideString> SubstituteVariables(WideView line, const ExpansionScope& scope) {
  WideString expanded = TRY(WideString::From(line));
  WideString key;
  for (const EnvEntry& variable : scope.variables) {
    key.Truncate(0);
    TRY(key.Append(kReferenceMark));
    TRY(key.Append(variable.Name));
    TRY(key.Append(kReferenceMark));
    TRY(Substitute(expanded, key, variable.Value));
  }
  for (const SubstitutionEntry& loop_variable : scope.loop_variables) {
    if (!loop_variable.Key.empty())
      TRY(Substitute(expanded, loop_variable.Key, loop_variable.Value));
  }
  if (expanded.View().find(kReferenceMark) == WideView::npos) return expanded;
  expanded = TRY(RemoveMissingReferences(expanded));
  TRY(Substitute(expanded, kEscapedReferenceMark, WideView(&kReferenceMark, 1)));
  return expanded;
}

// "ls -b -?" becomes "help ls -b -?". Words are read only up to one that cannot be.
Result<WideString> AddHelpShortcut(WideView line) {
  if (line.find(u'?') != WideView::npos) {
    WordReader reader(line);
    for (auto raw = reader.Next(); raw.has_value() && raw->has_value(); raw = reader.Next()) {
      if ((*raw)->find(u'?') == WideView::npos) continue;
      if (TRY(CleanWord(**raw, Quotes::kStrip)).View().starts_with(kHelpOption)) {
        WideString help = TRY(WideString::From(kHelpCommand));
        TRY(help.Append(line));
        return help;
      }
    }
  }
  return WideString::From(line);
}

}  // namespace

size_t FindUnescapedText(WideView text, WideView find, size_t from) {
  for (size_t found = text.find(find, from); found != WideView::npos;
       found = text.find(find, found + 1)) {
    if (!IsEscapedAt(text, found)) return found;
  }
  return WideView::npos;
}

Result<WideString> ExpandCommandLine(WideView line, const ExpansionScope& scope) {
  WideString expanded = TRY(ExpandAlias(TrimBlanks(line), scope));
  expanded = TRY(SubstituteVariables(TrimBlanks(expanded), scope));
  return AddHelpShortcut(TrimBlanks(expanded));
}
