// The Unicode collation protocols for English: case-insensitive comparison and wild-card matching,
// case mapping over Basic Latin and Latin-1, and the conversions between names and the OEM
// characters of FAT short names (Latin-1 here). The older protocol answers to "eng", the newer to
// "en"; both share one table of functions.
#pragma once

#include "base/protocol.h"
#include "base/wide_string.h"
#include "uefi/unicode_collation.h"

namespace collation {

CHAR16 ToUpper(CHAR16 character);
CHAR16 ToLower(CHAR16 character);
// Below, at or above 0 as `first` sorts before, with or after `second`, case aside.
INTN CompareNoCase(WideView first, WideView second);
bool MatchesPattern(WideView text, WideView pattern);

// Fills at most `size` bytes of `fat` and no more (a short name's field is padded by its
// caller); true when a character could not be kept as it was: one that FAT does not allow or
// Latin-1 does not hold became '_', and '.' and ' ', which a short name's part cannot hold,
// were left out.
bool StringToFat(WideView text, size_t size, CHAR8* fat);
// The characters of `fat` up to its first NUL or `size` bytes, and a NUL.
void FatToString(const CHAR8* fat, size_t size, CHAR16* text);

class UnicodeCollation {
 public:
  EFI_UNICODE_COLLATION_PROTOCOL* Iso639() { return &iso639_.table; }
  EFI_UNICODE_COLLATION2_PROTOCOL* Rfc4646() { return &rfc4646_.table; }

 private:
  INTN StriColl(CHAR16* first, CHAR16* second);
  BOOLEAN MetaiMatch(CHAR16* text, CHAR16* pattern);
  void StrLwr(CHAR16* text);
  void StrUpr(CHAR16* text);
  void FatToStr(UINTN size, CHAR8* fat, CHAR16* text);
  BOOLEAN StrToFat(CHAR16* text, UINTN size, CHAR8* fat);

  static EFI_UNICODE_COLLATION_PROTOCOL Table(const char* languages) {
    return {.StriColl = Thunk<&UnicodeCollation::StriColl>{},
            .MetaiMatch = Thunk<&UnicodeCollation::MetaiMatch>{},
            .StrLwr = Thunk<&UnicodeCollation::StrLwr>{},
            .StrUpr = Thunk<&UnicodeCollation::StrUpr>{},
            .FatToStr = Thunk<&UnicodeCollation::FatToStr>{},
            .StrToFat = Thunk<&UnicodeCollation::StrToFat>{},
            .SupportedLanguages = const_cast<CHAR8*>(languages)};
  }

  ProtocolInstance<EFI_UNICODE_COLLATION_PROTOCOL> iso639_{this, Table("eng")};
  ProtocolInstance<EFI_UNICODE_COLLATION2_PROTOCOL> rfc4646_{this, Table("en")};
};

}  // namespace collation
