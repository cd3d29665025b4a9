// The one reading of a command line's structure.
#include "shell/core/line_scanner.h"

#include "shell/lib/text_slice.h"

namespace {

bool IsBlankOrTab(CHAR16 character) { return character == kBlank || character == u'\t'; }

}  // namespace

CharacterRole LineScanner::Role() const {
  if (escaping_) return CharacterRole::kPlain;
  const CHAR16 character = Character();
  if (character == kEscapeCharacter) return CharacterRole::kCaret;
  if (character == kQuoteCharacter) return CharacterRole::kQuote;
  return quoted_ ? CharacterRole::kQuoted : CharacterRole::kActive;
}

void LineScanner::Advance() {
  const CharacterRole role = Role();
  escaping_ = role == CharacterRole::kCaret;
  if (role == CharacterRole::kQuote) quoted_ = !quoted_;
  ++position_;
}

WideView TrimBlanks(WideView line) {
  size_t start = 0;
  size_t end = line.size();
  while (start < end && IsBlankOrTab(line[start])) ++start;
  while (end > start && IsBlankOrTab(line[end - 1])) --end;
  return Slice(line, start, end - start);
}

size_t FindActive(WideView line, CHAR16 character) {
  for (LineScanner scanner(line); !scanner.AtEnd(); scanner.Advance()) {
    if (scanner.IsActive(character)) return scanner.Position();
  }
  return WideView::npos;
}

Result<std::optional<WideView>> WordReader::Next() {
  while (!scanner_.AtEnd() && scanner_.IsActive(kBlank)) scanner_.Advance();
  if (scanner_.AtEnd()) return std::nullopt;
  const size_t start = scanner_.Position();
  while (!scanner_.AtEnd() && !scanner_.IsActive(kBlank)) scanner_.Advance();
  if (scanner_.InQuotes()) return Failure(EFI_NOT_FOUND);
  return Slice(line_, start, scanner_.Position() - start);
}

Result<WideString> CleanWord(WideView raw_word, Quotes quotes) {
  WideString word;
  TRY(word.Reserve(raw_word.size()));
  for (LineScanner scanner(raw_word); !scanner.AtEnd(); scanner.Advance()) {
    const CharacterRole role = scanner.Role();
    if (role == CharacterRole::kCaret) continue;
    if (role == CharacterRole::kQuote && quotes == Quotes::kStrip) continue;
    TRY(word.Append(scanner.Character()));
  }
  return word;
}
