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
  if (!list) return 0;
  const bool skip_keyword_languages = languages == nullptr;

  EFI_HII_STRING_PROTOCOL* strings = TheHiiProtocols().string;
  auto* string = const_cast<CHAR16*>(text);
  std::string_view rest(list.get());
  while (!rest.empty()) {
    const auto length =
        static_cast<size_t>(std::find(rest.begin(), rest.end(), ';') - rest.begin());
    auto* language = const_cast<CHAR8*>(rest.data());
    rest.remove_prefix(std::min(length + 1, rest.size()));
    language[length] = 0;
    const std::string_view code(language, length);
    if (code.empty()) continue;
    if (skip_keyword_languages && code.starts_with(kHiiKeywordLanguagePrefix)) continue;
    const EFI_STATUS status =
        id == 0 ? strings->NewString(strings, handle, &id, language, nullptr, string, nullptr)
                : strings->SetString(strings, handle, id, language, string, nullptr);
    if (EFI_ERROR(status)) return 0;
  }
  return id;
}
