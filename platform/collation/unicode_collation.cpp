#include "platform/collation/unicode_collation.h"

#include "base/string/wildcard.h"

namespace collation {
namespace {

// Latin-1 letters: capitals from U+00C0 to U+00DE and small ones 0x20 above, except the
// multiplication and division signs that sit where a seventh pair would be.
constexpr CHAR16 kLatin1CapitalFirst = 0xC0;
constexpr CHAR16 kLatin1CapitalLast = 0xDE;
constexpr CHAR16 kMultiplicationSign = 0xD7;
constexpr CHAR16 kCaseDistance = 0x20;
constexpr CHAR16 kLastOemCharacter = 0xFF;

bool IsCapital(CHAR16 c) {
  return (c >= u'A' && c <= u'Z') ||
         (c >= kLatin1CapitalFirst && c <= kLatin1CapitalLast && c != kMultiplicationSign);
}
bool IsSmall(CHAR16 c) { return c >= kCaseDistance && IsCapital(c - kCaseDistance); }

// Characters a FAT short name may not hold, besides control characters and DEL.
constexpr WideView kNotInShortNames = u"\"*+,/:;<=>?[\\]|";

bool FitsShortName(CHAR16 c) {
  return c >= 0x20 && c != 0x7F && c <= kLastOemCharacter &&
         kNotInShortNames.find(c) == WideView::npos;
}

INTN Order(CHAR16 first, CHAR16 second) { return INTN(ToUpper(first)) - INTN(ToUpper(second)); }

}  // namespace

CHAR16 ToUpper(CHAR16 c) { return IsSmall(c) ? static_cast<CHAR16>(c - kCaseDistance) : c; }
CHAR16 ToLower(CHAR16 c) { return IsCapital(c) ? static_cast<CHAR16>(c + kCaseDistance) : c; }

INTN CompareNoCase(WideView first, WideView second) {
  for (size_t at = 0;; ++at) {
    if (at == first.size() || at == second.size()) {
      return INTN(first.size() > at) - INTN(second.size() > at);
    }
    if (const INTN difference = Order(first[at], second[at]); difference != 0) return difference;
  }
}

bool MatchesPattern(WideView text, WideView pattern) {
  return MatchesWildcard(text, pattern, Order);
}

bool StringToFat(WideView text, size_t size, CHAR8* fat) {
  bool changed = false;
  size_t out = 0;
  for (size_t at = 0; at < text.size() && out < size; ++at) {
    const CHAR16 c = text[at];
    if (c == u'.' || c == u' ') {
      changed = true;
      continue;
    }
    if (!FitsShortName(c)) {
      fat[out++] = '_';
      changed = true;
      continue;
    }
    fat[out++] = static_cast<CHAR8>(ToUpper(c));
  }
  return changed;
}

void FatToString(const CHAR8* fat, size_t size, CHAR16* text) {
  size_t at = 0;
  for (; at < size && fat[at] != 0; ++at) text[at] = static_cast<UINT8>(fat[at]);
  text[at] = 0;
}

INTN UnicodeCollation::StriColl(CHAR16* first, CHAR16* second) {
  return CompareNoCase(ViewOf(first), ViewOf(second));
}

BOOLEAN UnicodeCollation::MetaiMatch(CHAR16* text, CHAR16* pattern) {
  return MatchesPattern(ViewOf(text), ViewOf(pattern)) ? TRUE : FALSE;
}

void UnicodeCollation::StrLwr(CHAR16* text) {
  for (; text != nullptr && *text != 0; ++text) *text = ToLower(*text);
}

void UnicodeCollation::StrUpr(CHAR16* text) {
  for (; text != nullptr && *text != 0; ++text) *text = ToUpper(*text);
}

void UnicodeCollation::FatToStr(UINTN size, CHAR8* fat, CHAR16* text) {
  if (fat == nullptr || text == nullptr) return;
  FatToString(fat, size, text);
}

BOOLEAN UnicodeCollation::StrToFat(CHAR16* text, UINTN size, CHAR8* fat) {
  if (text == nullptr || fat == nullptr) return FALSE;
  return StringToFat(ViewOf(text), size, fat) ? TRUE : FALSE;
}

}  // namespace collation
