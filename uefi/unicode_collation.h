// The Unicode collation protocols: case-insensitive comparison, wild-card matching and case
// mapping in the platform's language, as the UEFI specification defines them. The second
// protocol takes RFC 4646 language codes, the first ISO 639-2 codes; the tables are the same.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_UNICODE_COLLATION2_PROTOCOL_GUID = {
    0xA4C751FC, 0x23AE, 0x4C3E, {0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49}};
inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL_GUID = {
    0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_UNICODE_COLLATION_PROTOCOL {
  INTN(EFIAPI* StriColl)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* s1, CHAR16* s2);
  // '*' any run of characters, '?' one character, "[...]" one of a set or range.
  BOOLEAN(EFIAPI* MetaiMatch)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String,
                              CHAR16* Pattern);
  void(EFIAPI* StrLwr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String);
  void(EFIAPI* StrUpr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String);
  void(EFIAPI* FatToStr)(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, CHAR8* Fat,
                         CHAR16* String);
  BOOLEAN(EFIAPI* StrToFat)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, UINTN FatSize,
                            CHAR8* Fat);
  CHAR8* SupportedLanguages;
};

// The same table; only the form of SupportedLanguages differs.
using EFI_UNICODE_COLLATION2_PROTOCOL = EFI_UNICODE_COLLATION_PROTOCOL;

static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 7 * sizeof(void*));
