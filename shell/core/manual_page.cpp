// Reading manual pages.
#include "shell/core/manual_page.h"

#include "shell/lib/text_slice.h"

namespace {

constexpr WideView kTitle = u".TH";
constexpr WideView kSection = u".SH";
constexpr CHAR16 kComment = u'#';
constexpr WideView kLineEnd = u"\r\n";

bool IsBlank(CHAR16 character) { return character == u' ' || character == u'\t'; }

WideView SkipBlanks(WideView text) {
  while (!text.empty() && IsBlank(text[0])) text.remove_prefix(1);
  return text;
}

// ".TH" followed by a blank or a tab.
bool IsDirective(WideView line, WideView directive) {
  return line.starts_with(directive) && line.size() > directive.size() &&
         IsBlank(line[directive.size()]);
}

CHAR16 Upper(CHAR16 character) {
  return character >= u'a' && character <= u'z' ? character - u'a' + u'A' : character;
}

// The title's name ends at a blank exactly where the command's name ends.
bool TitleNames(WideView title, WideView command) {
  WideView name = SkipBlanks(Slice(title, kTitle.size()));
  if (name.size() <= command.size()) return false;
  for (size_t at = 0; at < command.size(); ++at) {
    if (Upper(name[at]) != Upper(command[at])) return false;
  }
  return IsBlank(name[command.size()]);
}

bool SectionListed(WideView name, const CHAR16* sections) {
  const WideView list = ViewOf(sections);
  for (size_t at = list.find(name); at != WideView::npos; at = list.find(name, at + 1)) {
    const size_t end = at + name.size();
    const bool starts = at == 0 || list[at - 1] == u',';
    if (starts && (end == list.size() || list[end] == u',')) return true;
  }
  return false;
}

WideView BareName(WideView command) {
  const size_t cut = command.find_last_of(u"/:\\");
  return cut == WideView::npos ? command : Slice(command, cut + 1);
}

}  // namespace

Result<WideString> ReadManualSections(LineReader& lines, WideView command, const CHAR16* sections) {
  const WideView name = BareName(command);
  for (;;) {
    auto line = TRY(lines.Next());
    if (!line.has_value()) return Failure(EFI_NOT_FOUND);
    const WideView text = SkipBlanks(Slice(*line, 0, kManualLineLimit));
    if (!IsDirective(text, kTitle)) continue;
    if (!TitleNames(text, name)) return Failure(EFI_NOT_FOUND);
    break;
  }
  WideString copied;
  bool selected = sections == nullptr;
  bool any = false;
  for (;;) {
    auto line = TRY(lines.Next());
    if (!line.has_value()) break;
    const WideView text = Slice(*line, 0, kManualLineLimit);
    if (text.starts_with(kTitle)) break;
    if (!text.empty() && text[0] == kComment) continue;
    if (text.starts_with(kSection)) {
      selected =
          sections == nullptr || SectionListed(SkipBlanks(Slice(text, kSection.size())), sections);
      continue;
    }
    if (!selected) continue;
    TRY(copied.Append(text));
    TRY(copied.Append(kLineEnd));
    any = true;
  }
  if (!any) return Failure(EFI_NOT_FOUND);
  return copied;
}
