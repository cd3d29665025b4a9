#include "base/hii/strings.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/hii/package_list.h"
#include "base/language.h"
#include "base/services.h"

Pooled<CHAR16> FetchHiiString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8* language) {
  const auto supported = ListPackageLanguages(handle);
  if (!supported) return {};
  const auto best = SelectPreferredLanguage(supported.get(), language);
  if (!best) return {};

  EFI_HII_STRING_PROTOCOL* strings = TheHiiProtocols().string;
  UINTN size = 0;
  if (strings->GetString(strings, best.get(), handle, id, nullptr, &size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  auto text = Pooled<CHAR16>::Adopt(PoolAllocZeroed(size));
  if (!text) return {};
  if (EFI_ERROR(strings->GetString(strings, best.get(), handle, id, text.get(), &size, nullptr))) {
    return {};
  }
  return text;
}

EFI_STRING_ID StoreHiiString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR16* text,
                             const CHAR8* languages) {
  // The list is split in place, so it is always a copy of our own.
  Pooled<CHAR8> list;
  if (languages == nullptr) {
    list = ListPackageLanguages(handle);
  } else {
    const size_t size = std::strlen(languages) + 1;
    list = Pooled<CHAR8>::Adopt(PoolAllocCopy(size, languages));
  }
  EFI_HII_STRING_PROTOCOL* strings = TheHiiProtocols().string;
  if (!list || strings == nullptr) return 0;
  const bool skip_keyword_languages = languages == nullptr;

  auto* string = const_cast<CHAR16*>(text);
  CHAR8* const end = list.get() + std::strlen(list.get());
  for (CHAR8* at = list.get(); at < end;) {
    CHAR8* const stop = std::find(at, end, ';');
    *stop = 0;
    const CHAR8* const language_text = at;  // ended by the 0 written over its ';'
    const std::string_view language(at, stop - at);
    at = stop + 1;
    if (language.empty()) continue;
    if (skip_keyword_languages && language.starts_with(kHiiKeywordLanguagePrefix)) continue;
    const EFI_STATUS status =
        id == 0 ? strings->NewString(strings, handle, &id, language_text, nullptr, string, nullptr)
                : strings->SetString(strings, handle, id, language_text, string, nullptr);
    if (EFI_ERROR(status)) return 0;
  }
  return id;
}
