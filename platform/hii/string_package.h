// One string package of the HII database, kept as its language and a table of strings by id, so
// that strings can be added and replaced at run time, and written out again as string blocks.
// Packages come from drivers and from files, so the blocks are read through a checked reader:
// a block that runs past the package, a duplicate of an id not yet given or a package without its
// end block is refused.
#pragma once

#include <string_view>

#include "base/buffer.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/hii.h"

namespace hii {

// What the readers answer for a package that is not well formed.
inline constexpr EFI_STATUS kDamagedPackageStatus = EFI_INVALID_PARAMETER;

// Where the first ';' of a list of languages stands, or its size when there is none.
size_t LanguageSeparator(std::string_view languages);

class StringPackage {
 public:
  StringPackage() = default;
  StringPackage(StringPackage&&) = default;
  StringPackage& operator=(StringPackage&&) = default;

  // A package as it stands in a package list, header included.
  static Result<StringPackage> Parse(ByteView package);
  // An empty package for `language` (its whole RFC 4646 text).
  static Result<StringPackage> Create(std::string_view language);

  // The language field as given, secondary languages included, and its first language.
  std::string_view Language() const { return {language_.data(), language_.size()}; }
  std::string_view PrimaryLanguage() const;
  bool IsLanguage(std::string_view language) const;

  // Ids run from 1 to Count(); an id without a string is skipped.
  size_t Count() const { return slots_.size(); }
  // The string with this id, or null.
  const WideString* Find(EFI_STRING_ID id) const;
  // Stores a string under an id at most 0xFFFF, widening the table as far as needed.
  Result<> Set(EFI_STRING_ID id, WideView text);
  // Widens the table to `count` ids, the new ones without strings.
  Result<> Reserve(size_t count);
  void SetLanguageName(EFI_STRING_ID id) { language_name_ = id; }

  // The package written out: header, the font blocks as they came, one block per string and
  // skip blocks for the ids without one, then the end block.
  Result<Buffer> Serialize() const;
  size_t SerializedSize() const;

 private:
  struct Slot {
    WideString text;
    UINT8 font = 0;
    bool present = false;
  };

  Result<> ReadBlocks(ByteView blocks);
  Result<> AddString(WideString text, UINT8 font);
  Result<> Skip(size_t count);

  Vector<char> language_;  // without its terminator
  UINT8 language_window_[32] = {};
  EFI_STRING_ID language_name_ = 0;
  Buffer font_blocks_;
  Vector<Slot> slots_;
};

}  // namespace hii
