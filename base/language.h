// Choosing a language: from a list of the languages something supports, the one that best fits
// a list of wishes. HII strings, component names and the Unicode collation are all chosen so.
//
// Lists are 8-bit text in one of two forms: RFC 4646 codes separated by ';' ("en;fr;en-US"),
// where empty codes are skipped, or ISO 639-2 codes of three letters written one after another
// ("engfra").
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/pool.h"

enum class LanguageForm : bool { kRfc4646, kIso639 };

// Tries each candidate in order and gives the first supported code it matches, as a view into
// `supported`. A candidate counts up to its first ';' (RFC 4646) or its first three letters
// (ISO 639-2); an empty one is passed over. It matches a supported code that is at least as long
// and begins with it (case-sensitive). In RFC 4646 form a candidate that matches nothing is cut
// at its last '-' and tried again, until no '-' is left: en-GB finds en.
std::optional<std::string_view> FindBestLanguage(
    std::string_view supported, LanguageForm form,
    std::initializer_list<std::string_view> candidates);

// The same match as a new pool string; null when nothing matches or the pool has no room.
Pooled<CHAR8> MatchBestLanguage(std::string_view supported, LanguageForm form,
                                std::initializer_list<std::string_view> candidates);

// The code to ask a component-name protocol in, among its `supported` ones: the best fit for the
// platform's choice ("PlatformLang" in RFC 4646 form, "Lang" in ISO 639-2 form), else the
// default language of the form ("en-US", "eng"). Null when neither is supported.
Pooled<CHAR8> ComponentNameLanguage(const CHAR8* supported, LanguageForm form);

// The best RFC 4646 code of `supported` for `requested` (null for none), then for the platform's
// "PlatformLang" variable, then simply the first supported code.
Pooled<CHAR8> SelectPreferredLanguage(std::string_view supported, const CHAR8* requested);
