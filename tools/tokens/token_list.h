// The token list: every configuration token of every configuration, by name, in one plain-text
// table. From it zera-tokens derives, per configuration, the constants modules include and the
// two database images the token services carry.
//
//   configurations x64 ia32 ia32-smm
//
//   [early]                       tokens of the early database, by their number
//   # name              type       default   x64  ia32  ia32-smm  [options]
//   PossibleCpuCount    UINT32     64        10   10    15
//
//   [early space BaseTokenSpace {A1AFF049-FDEB-442A-B320-13AB4CB72BBC}]
//   DefaultStoreId      UINT16     0         0x30004 0x30004 0x30004
//
//   [late]                        tokens of the late database, by their system-wide number
//   [sku 1]                       values that SKU 1 gives:   Name  value
//   [settings]                    build-time constants only: Name  type  x64  ia32  ia32-smm
//
// A number cell of '-' leaves the token out of that configuration; its constant is then 0, the
// number of no token. In a space section the cells are the numbers inside the space, and the
// tokens get the numbers after the plain tokens of their database; numbers that no token uses
// are filled with one-byte tokens named Unused. Types are BOOLEAN, UINT8,
// UINT16, UINT32, UINT64 and VOID*[max] (a buffer of at most max bytes). Defaults are numbers,
// TRUE or FALSE, "ASCII text", L"UTF-16 text", {byte, byte, ...} or a {GUID}. Options:
// variable=L"Name" vendor={GUID} offset=N [attributes=N] [readonly] back a token by a UEFI
// variable; vpd=N places it at offset N of the VPD region.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "uefi/base_types.h"

namespace token_list {

using Bytes = std::vector<uint8_t>;

enum class Type { kBoolean, kUint8, kUint16, kUint32, kUint64, kPointer };

enum class Database { kEarly, kLate };

struct Variable {
  std::u16string name;
  EFI_GUID vendor{};
  uint16_t offset = 0;
  uint32_t attributes = 0;
  bool read_only = false;
};

struct Token {
  std::string name;
  Type type = Type::kUint8;
  uint16_t max_size = 0;  // of a pointer token
  Bytes value;            // the default: datum-size bytes, or max_size bytes for a pointer
  uint16_t current_size = 0;
  Database database = Database::kEarly;
  std::optional<size_t> space;                   // index into TokenList::spaces
  std::vector<std::optional<uint32_t>> numbers;  // per configuration
  std::optional<Variable> variable;
  std::optional<uint32_t> vpd_offset;
  int line = 0;
};

struct Space {
  std::string name;
  EFI_GUID guid{};
};

struct SkuValue {
  uint64_t sku = 0;
  size_t token = 0;  // index into TokenList::tokens
  Bytes value;
  uint16_t current_size = 0;
  int line = 0;
};

struct Setting {
  std::string name;
  Type type = Type::kUint8;
  std::vector<uint64_t> values;  // per configuration
};

struct TokenList {
  std::vector<std::string> configurations;
  std::vector<Token> tokens;
  std::vector<Space> spaces;
  std::vector<SkuValue> sku_values;
  std::vector<uint64_t> skus;  // in order of appearance, without the default SKU 0
  std::vector<Setting> settings;

  std::optional<size_t> ConfigurationIndex(const std::string& name) const;
};

// Parses a whole list; errors read "LINE: what is wrong".
std::expected<TokenList, std::string> Parse(const std::string& text);

size_t DatumSize(Type type);  // 0 for a pointer

}  // namespace token_list
