#include "base/language.h"

#include <algorithm>
#include <cstring>

#include "base/services.h"

namespace {

constexpr size_t kIso639CodeLength = 3;
constexpr std::string_view kDefaultRfc4646Language = "en-US";
constexpr std::string_view kDefaultIso639Language = "eng";

// Slicing without substr, whose out-of-range exception the firmware has no runtime for.
std::string_view Prefix(std::string_view text, size_t length) {
  return {text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(length, text.size()))};
}
std::string_view From(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  return {text.begin() + static_cast<std::ptrdiff_t>(at), text.end()};
}
std::string_view UpTo(std::string_view text, char stop) {
  return {text.begin(), std::find(text.begin(), text.end(), stop)};
}

// The code that `text` begins with: the characters before its first ';'.
std::string_view FirstCode(std::string_view text) { return UpTo(text, ';'); }

std::optional<std::string_view> FindRfc4646(std::string_view supported, std::string_view wanted) {
  for (;;) {
    for (size_t at = 0; at < supported.size();) {
      if (supported[at] == ';') {
        ++at;
        continue;
      }
      const std::string_view code = FirstCode(From(supported, at));
      if (code.starts_with(wanted)) return code;
      at += code.size();
    }
    const size_t dash = wanted.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    wanted = Prefix(wanted, dash);
  }
}

std::optional<std::string_view> FindIso639(std::string_view supported, std::string_view wanted) {
  for (size_t at = 0; at + kIso639CodeLength <= supported.size(); at += kIso639CodeLength) {
    const std::string_view code = Prefix(From(supported, at), kIso639CodeLength);
    if (code.starts_with(wanted)) return code;
  }
  return std::nullopt;
}

// A C caller's text; null is the empty text.
std::string_view TextOf(const CHAR8* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// Variable data as text: up to its first NUL, never past its end.
std::string_view TextOf(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return UpTo(text, '\0');
}

}  // namespace

std::optional<std::string_view> FindBestLanguage(
    std::string_view supported, LanguageForm form,
    std::initializer_list<std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    const std::string_view wanted = form == LanguageForm::kRfc4646
                                        ? FirstCode(candidate)
                                        : Prefix(candidate, kIso639CodeLength);
    if (wanted.empty()) continue;
    auto found = form == LanguageForm::kRfc4646 ? FindRfc4646(supported, wanted)
                                                : FindIso639(supported, wanted);
    if (found) return found;
  }
  return std::nullopt;
}

Pooled<CHAR8> MatchBestLanguage(std::string_view supported, LanguageForm form,
                                std::initializer_list<std::string_view> candidates) {
  const auto best = FindBestLanguage(supported, form, candidates);
  if (!best) return {};
  auto copy = Pooled<CHAR8>::Adopt(PoolAllocZeroed(best->size() + 1));
  if (copy) std::memcpy(copy.get(), best->data(), best->size());
  return copy;
}

Pooled<CHAR8> ComponentNameLanguage(const CHAR8* supported, LanguageForm form) {
  const bool rfc4646 = form == LanguageForm::kRfc4646;
  const auto chosen = ReadGlobalVariableAllocated(rfc4646 ? u"PlatformLang" : u"Lang");
  return MatchBestLanguage(TextOf(supported), form,
                           {chosen ? TextOf(chosen->View()) : std::string_view(),
                            rfc4646 ? kDefaultRfc4646Language : kDefaultIso639Language});
}

Pooled<CHAR8> SelectPreferredLanguage(std::string_view supported, const CHAR8* requested) {
  const auto platform = ReadGlobalVariableAllocated(u"PlatformLang");
  const std::string_view platform_language = platform ? TextOf(platform->View()) : "";
  return MatchBestLanguage(supported, LanguageForm::kRfc4646,
                           {TextOf(requested), platform_language, supported});
}
