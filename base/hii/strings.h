// Strings of a published package list: one string fetched in the best language, and a string
// stored under one id in every language of the list.
#pragma once

#include "base/pool.h"
#include "uefi/hii.h"

// A new pool copy of the string `id` in the best language of the list: the language asked for
// (may be null), else the platform's "PlatformLang", else the list's first language. Only that
// one language is tried; null when the string is not there or anything fails.
Pooled<CHAR16> FetchHiiString(EFI_HII_HANDLE handle, EFI_STRING_ID id,
                              const CHAR8* language = nullptr);

// Stores `text` under `id` in each language of `languages` (';'-separated; null for every
// language of the list except the configuration-keyword languages "x-UEFI..."). With id 0 the
// first language adds a new string, whose id is used for the others. The id, or 0 when a call
// fails; a walk that failed half way leaves the languages before the failure changed.
EFI_STRING_ID StoreHiiString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR16* text,
                             const CHAR8* languages = nullptr);

// A new string in every language of the list.
inline EFI_STRING_ID StoreHiiString(EFI_HII_HANDLE handle, const CHAR16* text) {
  return StoreHiiString(handle, 0, text);
}
