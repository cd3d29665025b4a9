// Messages declared once, as a table of rows {id, English, French}, from which the compiler
// derives the HII string packages that a module publishes. A module names its messages with an
// enum of string ids, lists them in one constexpr table and publishes
//
//   constexpr Message<Id> kMessages[] = {{Id::kLanguageName, u"English", u"Français"}, ...};
//   constexpr auto kStrings = StringPackageBlock<kMessages>();  // the bytes, at compile time
//
// Row 1 is the language's own name. A French text of null means "as in English"; ids need not be
// contiguous (the gaps become skip blocks) but must rise from row to row, which the table's block
// builder checks at compile time.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "uefi/hii.h"

template <typename Id>
struct Message {
  Id id;
  const char16_t* en_us;
  const char16_t* fr_fr = nullptr;  // null: the English text
};

// The languages of every message table, in the order of their packages.
enum class MessageLanguage : UINT8 { kEnglish, kFrench };
inline constexpr std::string_view kMessageLanguageCodes[] = {"en-US", "fr-FR"};

namespace message_table_detail {

inline constexpr UINT8 kSkip2Limit = 0xFF;
inline constexpr size_t kLanguageWindowSize = 32;
inline constexpr EFI_STRING_ID kLanguageNameId = 1;

template <typename Id>
constexpr std::u16string_view TextOf(const Message<Id>& row, MessageLanguage language) {
  const char16_t* text =
      language == MessageLanguage::kFrench && row.fr_fr != nullptr ? row.fr_fr : row.en_us;
  return std::u16string_view(text);
}

// Appends bytes at a moving position; with no output it only counts, so one walk both sizes and
// fills a package.
struct Emitter {
  UINT8* out = nullptr;
  size_t at = 0;

  constexpr void Byte(UINT8 value) {
    if (out != nullptr) out[at] = value;
    ++at;
  }
  constexpr void Word(UINT16 value) {
    Byte(static_cast<UINT8>(value));
    Byte(static_cast<UINT8>(value >> 8));
  }
  constexpr void Dword(UINT32 value) {
    Word(static_cast<UINT16>(value));
    Word(static_cast<UINT16>(value >> 16));
  }
  constexpr void DwordAt(size_t position, UINT32 value) {
    if (out == nullptr) return;
    for (int i = 0; i < 4; ++i) out[position + i] = static_cast<UINT8>(value >> (8 * i));
  }
};

// One string package: the header with its language, one UCS-2 block per row, skips over the
// gaps between ids, and the end block.
// `code` and `name` stand for the language's own code and row 1 when a table is published under
// a second code as well ("en" beside "en-US").
template <typename Id>
constexpr void EmitPackage(std::span<const Message<Id>> rows, MessageLanguage language,
                           Emitter& emit, std::string_view code = {},
                           const char16_t* name = nullptr) {
  if (code.empty()) code = kMessageLanguageCodes[static_cast<size_t>(language)];
  const size_t start = emit.at;
  const UINT32 header_size =
      static_cast<UINT32>(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + code.size() + 1);
  emit.Dword(0);  // the package header: length and type, filled in at the end
  emit.Dword(header_size);
  emit.Dword(header_size);  // the blocks follow the header directly
  for (size_t i = 0; i < kLanguageWindowSize; ++i) emit.Byte(0);
  emit.Word(kLanguageNameId);
  for (char c : code) emit.Byte(static_cast<UINT8>(c));
  emit.Byte(0);

  EFI_STRING_ID next_id = 1;
  for (const Message<Id>& row : rows) {
    for (auto gap = static_cast<EFI_STRING_ID>(row.id) - next_id; gap > 0;) {
      const UINT8 skip = gap > kSkip2Limit ? kSkip2Limit : static_cast<UINT8>(gap);
      emit.Byte(EFI_HII_SIBT_SKIP1);
      emit.Byte(skip);
      gap -= skip;
    }
    emit.Byte(EFI_HII_SIBT_STRING_UCS2);
    const bool renamed = name != nullptr && static_cast<EFI_STRING_ID>(row.id) == kLanguageNameId;
    for (char16_t c : renamed ? std::u16string_view(name) : TextOf(row, language)) emit.Word(c);
    emit.Word(0);
    next_id = static_cast<EFI_STRING_ID>(row.id) + 1;
  }
  emit.Byte(EFI_HII_SIBT_END);
  const size_t length = emit.at - start;
  emit.DwordAt(start, static_cast<UINT32>(length) | (UINT32{EFI_HII_PACKAGE_STRINGS} << 24));
}

// The block a module publishes: a 32-bit length counting itself, then one package per language.
template <typename Id>
constexpr void EmitBlock(std::span<const Message<Id>> rows, Emitter& emit) {
  emit.Dword(0);
  EmitPackage(rows, MessageLanguage::kEnglish, emit);
  EmitPackage(rows, MessageLanguage::kFrench, emit);
  emit.DwordAt(0, static_cast<UINT32>(emit.at));
}

template <typename Id>
constexpr bool IdsRise(std::span<const Message<Id>> rows) {
  EFI_STRING_ID last = 0;
  for (const Message<Id>& row : rows) {
    if (static_cast<EFI_STRING_ID>(row.id) <= last) return false;
    last = static_cast<EFI_STRING_ID>(row.id);
  }
  return !rows.empty() && static_cast<EFI_STRING_ID>(rows.front().id) == kLanguageNameId;
}

template <typename Id>
constexpr size_t BlockSize(std::span<const Message<Id>> rows) {
  Emitter count;
  EmitBlock(rows, count);
  return count.at;
}

}  // namespace message_table_detail

// The string packages of a table as the block that PublishPackageList takes.
template <const auto& kRows>
constexpr auto StringPackageBlock() {
  using Row = std::remove_cvref_t<decltype(kRows[0])>;
  constexpr std::span<const Row> rows(kRows);
  static_assert(message_table_detail::IdsRise(rows),
                "message ids must start at the language name (1) and rise row by row");
  std::array<UINT8, message_table_detail::BlockSize(rows)> block{};
  message_table_detail::Emitter emit{block.data()};
  message_table_detail::EmitBlock(rows, emit);
  return block;
}

// A table's packages under further language codes, each with the texts of one of the table's
// languages and a name of its own for row 1.
struct LanguageAlias {
  std::string_view code;
  MessageLanguage texts;
  const char16_t* name;
};

namespace message_table_detail {

template <typename Id>
constexpr void EmitAliasBlock(std::span<const Message<Id>> rows,
                              std::span<const LanguageAlias> aliases, Emitter& emit) {
  emit.Dword(0);
  for (const LanguageAlias& alias : aliases) {
    EmitPackage(rows, alias.texts, emit, alias.code, alias.name);
  }
  emit.DwordAt(0, static_cast<UINT32>(emit.at));
}

template <typename Id>
constexpr size_t AliasBlockSize(std::span<const Message<Id>> rows,
                                std::span<const LanguageAlias> aliases) {
  Emitter count;
  EmitAliasBlock(rows, aliases, count);
  return count.at;
}

}  // namespace message_table_detail

template <const auto& kRows, const auto& kAliases>
constexpr auto AliasPackageBlock() {
  using Row = std::remove_cvref_t<decltype(kRows[0])>;
  constexpr std::span<const Row> rows(kRows);
  constexpr std::span<const LanguageAlias> aliases(kAliases);
  std::array<UINT8, message_table_detail::AliasBlockSize(rows, aliases)> block{};
  message_table_detail::Emitter emit{block.data()};
  message_table_detail::EmitAliasBlock(rows, aliases, emit);
  return block;
}

// A row's text in one language, for code that shows a message without the HII database.
template <typename Id>
std::u16string_view MessageText(std::span<const Message<Id>> rows, Id id,
                                MessageLanguage language) {
  for (const Message<Id>& row : rows) {
    if (row.id == id) return message_table_detail::TextOf(row, language);
  }
  return {};
}
