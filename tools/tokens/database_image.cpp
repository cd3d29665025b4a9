// Numbering the tokens of a configuration and laying out the images the services read.
#include "tools/tokens/database_image.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "pcd/lib/database_format.h"

namespace token_list {
namespace {

using Error = std::unexpected<std::string>;

// What plain tokens are listed under in the name table, and the name of unused numbers.
constexpr char kPlainSpaceName[] = "PlatformTokens";
constexpr char kUnusedTokenName[] = "Unused";
constexpr UINT32 kBuildRevision = 1;
// Datum offsets must stay below bit 20, which the token word gives to the boolean flag.
constexpr size_t kLargestDatabase = 0x100000;
// A GUID HOB carries the early database: its 16-bit length covers the 24-byte HOB header too.
constexpr size_t kLargestHobData = 0xFFF8 - 24;
// So does the early service's table of set-callbacks, 64 bytes per early token.
constexpr size_t kCallbackBytesPerToken = 64;
// Buffers may hold GUIDs and 64-bit values that callers read in place.
constexpr size_t kBufferAlignment = 8;

size_t AlignTo(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

template <typename T>
void Append(Bytes& bytes, const T& value) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// The tokens of one database in token order; null for a number that no token uses.
struct Slots {
  std::vector<const Token*> tokens;
  size_t plain = 0;           // the first `plain` slots are the plain tokens
  uint32_t first_number = 1;  // the system-wide number of slot 0
};

// The string table, where equal strings are kept once.
class Strings {
 public:
  uint32_t Add(const Bytes& data, size_t alignment) {
    const auto key = std::pair{data, alignment};
    if (const auto found = offsets_.find(key); found != offsets_.end()) return found->second;
    const size_t at = AlignTo(table_.size(), alignment);
    table_.resize(at, 0);
    table_.insert(table_.end(), data.begin(), data.end());
    offsets_[key] = static_cast<uint32_t>(at);
    return static_cast<uint32_t>(at);
  }
  // A buffer of its own, never shared: a set must not change another token's value.
  uint32_t AddBuffer(const Bytes& data) {
    const size_t at = AlignTo(table_.size(), kBufferAlignment);
    table_.resize(at, 0);
    table_.insert(table_.end(), data.begin(), data.end());
    return static_cast<uint32_t>(at);
  }
  uint32_t AddAscii(const std::string& text) {
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    return Add(data, 1);
  }
  uint32_t AddWide(const std::u16string& text) {
    Bytes data;
    for (char16_t c : text + u'\0') {
      data.push_back(static_cast<uint8_t>(c));
      data.push_back(static_cast<uint8_t>(c >> 8));
    }
    return Add(data, 2);
  }
  const Bytes& Table() const { return table_; }

 private:
  Bytes table_;
  std::map<std::pair<Bytes, size_t>, uint32_t> offsets_;
};

// Where a token's value went, so that a SKU's values can be laid over the defaults.
struct Placement {
  size_t value_at = 0;      // the value, the default slot, or the buffer of a pointer token
  bool in_strings = false;  // value_at counts from the string table
  std::optional<size_t> sizes_at;
};

// A stable identity of the image: FNV-1a over its bytes, twice with different seeds.
EFI_GUID ImageIdentity(const Bytes& image) {
  uint64_t halves[2] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull};
  for (uint64_t& half : halves) {
    for (uint8_t byte : image) half = (half ^ byte) * 0x100000001B3ull;
  }
  EFI_GUID guid;
  std::memcpy(&guid, halves, sizeof(guid));
  return guid;
}

bool IsZero(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Lays out one database: the header and tables, the values that have a default, the string
// table, then the zero area for values that start as zero.
class DatabaseWriter {
 public:
  DatabaseWriter(const TokenList& list, size_t configuration, const Slots& slots)
      : list_(list),
        configuration_(configuration),
        slots_(slots),
        placements_(slots.tokens.size()) {}

  std::expected<Bytes, std::string> Write(const std::string& what) {
    const size_t count = slots_.tokens.size();
    Place(sizeof(PcdDatabaseHeader), 8);
    header_.TokenWordsAt = Place(count * sizeof(UINT32), 4);
    header_.SpaceMapAt = Place((count - slots_.plain) * sizeof(TokenSpaceMapEntry), 4);
    CollectGuids();
    header_.GuidsAt = Place(guids_.size() * sizeof(EFI_GUID), 8);
    for (size_t i = 0; i < guids_.size(); ++i)
      Put(header_.GuidsAt + i * sizeof(EFI_GUID), guids_[i]);
    header_.SizesAt = Place(PointerCount() * sizeof(PointerSizes), 4);
    header_.SkusAt = Place((1 + list_.skus.size()) * sizeof(UINT64), 8);
    Put<UINT64>(header_.SkusAt, list_.skus.size());
    for (size_t i = 0; i < list_.skus.size(); ++i) {
      Put<UINT64>(header_.SkusAt + (1 + i) * sizeof(UINT64), list_.skus[i]);
    }
    header_.NamesAt = Place(count * sizeof(TokenNames), 4);

    std::vector<uint32_t> words(count, 0);
    std::vector<size_t> starting_at_zero;
    size_t pointer_index = 0;
    for (size_t slot = 0; slot < count; ++slot) {
      const Token* token = slots_.tokens[slot];
      Name(slot, token);
      if (token != nullptr && token->type == Type::kPointer) {
        const size_t at = header_.SizesAt + pointer_index++ * sizeof(PointerSizes);
        placements_[slot].sizes_at = at;
        Put(at, PointerSizes{token->max_size,
                             token->vpd_offset ? token->max_size : token->current_size});
      }
      if (token == nullptr || (token->type != Type::kPointer && !token->variable &&
                               !token->vpd_offset && IsZero(token->value))) {
        starting_at_zero.push_back(slot);
        continue;
      }
      words[slot] = PlaceToken(slot, *token) | SizeBits(token);
    }

    header_.StringsAt = Place(0, 8);
    bytes_.insert(bytes_.end(), strings_.Table().begin(), strings_.Table().end());
    for (const auto& [at, head] : string_heads_) Put<UINT32>(at, head);
    header_.InitLength = static_cast<UINT32>(bytes_.size());

    // The zero area follows the initialised part in the working database.
    size_t end = AlignTo(bytes_.size(), 8);
    for (size_t slot : starting_at_zero) {
      const Token* token = slots_.tokens[slot];
      const size_t size = token != nullptr ? DatumSize(token->type) : 1;
      const size_t at = AlignTo(end, size);
      end = at + size;
      placements_[slot].value_at = at;
      words[slot] = static_cast<uint32_t>(at) | SizeBits(token);
    }
    if (end >= kLargestDatabase) {
      return Error("the " + what + " database needs " + std::to_string(end) +
                   " bytes, more than a token word can reach");
    }
    header_.ZeroAreaSize = static_cast<UINT32>(end - bytes_.size());
    for (size_t slot = 0; slot < count; ++slot) {
      Put<UINT32>(header_.TokenWordsAt + slot * sizeof(UINT32), words[slot]);
    }
    WriteSpaceMap();

    header_.BuildRevision = kBuildRevision;
    header_.TokenCount = static_cast<UINT16>(count);
    header_.SpaceTokenCount = static_cast<UINT16>(count - slots_.plain);
    header_.GuidCount = static_cast<UINT16>(guids_.size());
    Put(0, header_);

    Bytes working = bytes_;
    working.resize(end, 0);
    auto records = SkuRecords(working);
    if (!records) return Error(records.error());
    Bytes image = bytes_;
    image.resize(AlignTo(image.size(), kSkuRecordAlignment), 0);
    image.insert(image.end(), records->begin(), records->end());
    header_.AllSkuLength = static_cast<UINT32>(image.size());
    std::memcpy(image.data(), &header_, sizeof(header_));
    header_.ImageGuid = ImageIdentity(image);
    std::memcpy(image.data(), &header_, sizeof(header_));
    return image;
  }

  size_t WorkingSize() const { return header_.InitLength + header_.ZeroAreaSize; }

 private:
  UINT32 Place(size_t size, size_t alignment) {
    const size_t at = AlignTo(bytes_.size(), alignment);
    bytes_.resize(at + size, 0);
    return static_cast<UINT32>(at);
  }

  template <typename T>
  void Put(size_t at, const T& value) {
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }

  static uint32_t SizeBits(const Token* token) {
    if (token == nullptr) return 1u << kTokenSizeShift;
    uint32_t bits = static_cast<uint32_t>(DatumSize(token->type)) << kTokenSizeShift;
    if (token->type == Type::kBoolean) bits |= kTokenBooleanBit;
    return bits;
  }

  size_t PointerCount() const {
    return std::count_if(slots_.tokens.begin(), slots_.tokens.end(), [](const Token* token) {
      return token != nullptr && token->type == Type::kPointer;
    });
  }

  uint16_t GuidIndex(const EFI_GUID& guid) {
    for (size_t i = 0; i < guids_.size(); ++i) {
      if (guids_[i] == guid) return static_cast<uint16_t>(i);
    }
    guids_.push_back(guid);
    return static_cast<uint16_t>(guids_.size() - 1);
  }

  void CollectGuids() {
    for (size_t slot = slots_.plain; slot < slots_.tokens.size(); ++slot) {
      GuidIndex(list_.spaces[*slots_.tokens[slot]->space].guid);
    }
    for (const Token* token : slots_.tokens) {
      if (token != nullptr && token->variable) GuidIndex(token->variable->vendor);
    }
  }

  void Name(size_t slot, const Token* token) {
    const bool in_space = token != nullptr && token->space.has_value();
    const TokenNames names{
        strings_.AddAscii(in_space ? list_.spaces[*token->space].name : kPlainSpaceName),
        strings_.AddAscii(token != nullptr ? token->name : kUnusedTokenName)};
    Put(header_.NamesAt + slot * sizeof(TokenNames), names);
  }

  // Places a token's data; returns its class and datum offset.
  uint32_t PlaceToken(size_t slot, const Token& token) {
    if (token.vpd_offset) {
      const UINT32 at = Place(sizeof(UINT32), 4);
      Put<UINT32>(at, *token.vpd_offset);
      return UINT32(TokenClass::kVpd) | at;
    }
    if (token.variable) {
      const UINT32 head_at = Place(sizeof(VarBackingHead), 4);
      VarBackingHead head{};
      head.NameOffset = strings_.AddWide(token.variable->name);
      head.GuidIndex = GuidIndex(token.variable->vendor);
      head.ValueOffset = token.variable->offset;
      head.Attributes = token.variable->attributes;
      head.Property = token.variable->read_only ? kVarPropertyReadOnly : 0;
      const bool pointer = token.type == Type::kPointer;
      head.DefaultOffset = pointer ? StringHead(slot, token) : PlaceValue(slot, token);
      Put(head_at, head);
      return UINT32(pointer ? TokenClass::kVariableString : TokenClass::kVariable) | head_at;
    }
    if (token.type == Type::kPointer) return UINT32(TokenClass::kString) | StringHead(slot, token);
    return UINT32(TokenClass::kValue) | PlaceValue(slot, token);
  }

  UINT32 PlaceValue(size_t slot, const Token& token) {
    const UINT32 at = Place(token.value.size(), token.value.size());
    std::copy(token.value.begin(), token.value.end(), bytes_.begin() + at);
    placements_[slot].value_at = at;
    return at;
  }

  // A pointer token's buffer lies in the string table, named by a UINT32 head in the database.
  UINT32 StringHead(size_t slot, const Token& token) {
    const UINT32 head_at = Place(sizeof(UINT32), 4);
    const uint32_t offset = strings_.AddBuffer(token.value);
    string_heads_.emplace_back(head_at, offset);
    placements_[slot].value_at = offset;
    placements_[slot].in_strings = true;
    return head_at;
  }

  void WriteSpaceMap() {
    for (size_t slot = slots_.plain, index = 0; slot < slots_.tokens.size(); ++slot, ++index) {
      const Token& token = *slots_.tokens[slot];
      const TokenSpaceMapEntry entry{*token.numbers[configuration_],
                                     static_cast<UINT16>(slots_.first_number + slot),
                                     GuidIndex(list_.spaces[*token.space].guid)};
      Put(header_.SpaceMapAt + index * sizeof(TokenSpaceMapEntry), entry);
    }
  }

  // One delta record per SKU: the bytes of the working database that its values change.
  std::expected<Bytes, std::string> SkuRecords(const Bytes& defaults) const {
    Bytes records;
    for (uint64_t sku : list_.skus) {
      Bytes working = defaults;
      for (const SkuValue& value : list_.sku_values) {
        if (value.sku != sku) continue;
        const Token& token = list_.tokens[value.token];
        const auto found = std::find(slots_.tokens.begin(), slots_.tokens.end(), &token);
        if (found == slots_.tokens.end()) continue;
        if (token.vpd_offset) {
          return Error(std::to_string(value.line) + ": " + token.name +
                       " lies in the VPD region, which a SKU cannot change");
        }
        const Placement& placement = placements_[found - slots_.tokens.begin()];
        const size_t at = placement.value_at + (placement.in_strings ? header_.StringsAt : 0);
        std::ranges::copy(value.value, working.begin() + static_cast<ptrdiff_t>(at));
        if (placement.sizes_at) {
          std::memcpy(working.data() + *placement.sizes_at + offsetof(PointerSizes, CurrentSize),
                      &value.current_size, sizeof(value.current_size));
        }
      }
      Bytes deltas;
      for (size_t at = 0; at < working.size(); ++at) {
        if (working[at] != defaults[at]) {
          Append(deltas, MakeDeltaWord(static_cast<UINT32>(at), working[at]));
        }
      }
      records.resize(AlignTo(records.size(), kSkuRecordAlignment), 0);
      Append(records,
             SkuDeltaHead{sku, 0, static_cast<UINT32>(sizeof(SkuDeltaHead) + deltas.size())});
      records.insert(records.end(), deltas.begin(), deltas.end());
    }
    return records;
  }

  const TokenList& list_;
  size_t configuration_;
  const Slots& slots_;
  std::vector<Placement> placements_;
  PcdDatabaseHeader header_{};
  Bytes bytes_;
  Strings strings_;
  std::vector<EFI_GUID> guids_;
  std::vector<std::pair<size_t, uint32_t>> string_heads_;  // where a head goes, what it holds
};

}  // namespace

namespace {

std::string Where(const Token& token) { return std::to_string(token.line) + ": " + token.name; }

// The slots of one database: its plain tokens by number from `first`, then its space tokens.
std::expected<Slots, std::string> Number(const TokenList& list, size_t configuration,
                                         Database database, uint32_t first) {
  Slots slots;
  slots.first_number = first;
  std::map<uint32_t, const Token*> plain;
  std::vector<const Token*> in_spaces;
  std::map<std::pair<size_t, uint32_t>, const Token*> space_numbers;
  for (const Token& token : list.tokens) {
    const auto number = token.numbers[configuration];
    if (token.database != database || !number) continue;
    if (token.space) {
      if (const auto [other, added] =
              space_numbers.emplace(std::pair{*token.space, *number}, &token);
          !added) {
        return Error(Where(token) + " has the space number of " + other->second->name);
      }
      in_spaces.push_back(&token);
      continue;
    }
    if (*number < first) {
      return Error(Where(token) + ": late tokens are numbered from " + std::to_string(first) +
                   ", after the early ones");
    }
    if (const auto [other, added] = plain.emplace(*number, &token); !added) {
      return Error(Where(token) + " has the number of " + other->second->name);
    }
  }
  const uint32_t last = plain.empty() ? first - 1 : plain.rbegin()->first;
  slots.tokens.assign(last + 1 - first, nullptr);
  for (const auto& [number, token] : plain) slots.tokens[number - first] = token;
  slots.plain = slots.tokens.size();
  slots.tokens.insert(slots.tokens.end(), in_spaces.begin(), in_spaces.end());
  if (first - 1 + slots.tokens.size() > kMostTokens) return Error("more tokens than 65535");
  return slots;
}

}  // namespace

std::expected<Images, std::string> BuildImages(const TokenList& list, size_t configuration) {
  const std::string& name = list.configurations[configuration];
  Images images;
  auto early = Number(list, configuration, Database::kEarly, 1);
  if (!early) return Error(early.error());
  images.early_token_count = static_cast<uint32_t>(early->tokens.size());
  auto late = Number(list, configuration, Database::kLate, images.early_token_count + 1);
  if (!late) return Error(late.error());

  images.numbers.assign(list.tokens.size(), 0);
  for (const Slots* slots : {&*early, &*late}) {
    for (size_t slot = 0; slot < slots->tokens.size(); ++slot) {
      if (const Token* token = slots->tokens[slot]) {
        images.numbers[token - list.tokens.data()] = slots->first_number + slot;
      }
    }
  }

  DatabaseWriter early_writer(list, configuration, *early);
  auto early_image = early_writer.Write(name + " early");
  if (!early_image) return Error(early_image.error());
  if (early_writer.WorkingSize() > kLargestHobData || early_image->size() > kLargestHobData) {
    return Error("the " + name + " early database (" + std::to_string(early_image->size()) +
                 " bytes, " + std::to_string(early_writer.WorkingSize()) +
                 " working) does not fit in a HOB");
  }
  if (early->tokens.size() * kCallbackBytesPerToken > kLargestHobData) {
    return Error("the " + name + " early database has " + std::to_string(early->tokens.size()) +
                 " tokens, more than the callback table of its HOB can hold");
  }
  DatabaseWriter late_writer(list, configuration, *late);
  auto late_image = late_writer.Write(name + " late");
  if (!late_image) return Error(late_image.error());
  images.early = std::move(*early_image);
  images.late = std::move(*late_image);
  return images;
}

namespace {

const char* CppType(Type type) {
  switch (type) {
    case Type::kBoolean:
      return "bool";
    case Type::kUint8:
      return "UINT8";
    case Type::kUint16:
      return "UINT16";
    case Type::kUint32:
      return "UINT32";
    case Type::kUint64:
      return "UINT64";
    case Type::kPointer:
      return "void*";
  }
  return "";
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string BuildHeader(const TokenList& list, size_t configuration, const Images& images) {
  const std::string& name = list.configurations[configuration];
  std::string text =
      "// The configuration tokens and settings of the " + name +
      " configuration, numbered by zera-tokens\n"
      "// from the token list. Generated: change the list, not this file.\n"
      "#pragma once\n\n"
      "#include \"pcd/lib/token.h\"\n\n"
      "namespace tokens {\n\n"
      "// Tokens 1 to this number are in the early database, the rest in the late one.\n"
      "inline constexpr UINTN kEarlyTokenCount = " +
      std::to_string(images.early_token_count) + ";\n\n";
  for (size_t i = 0; i < list.tokens.size(); ++i) {
    const Token& token = list.tokens[i];
    text += "inline constexpr Token<" + std::string(CppType(token.type)) + "> k" + token.name +
            "{" + std::to_string(images.numbers[i]) + "};";
    if (images.numbers[i] == 0) text += "  // not in this configuration";
    text += "\n";
  }
  text += "\n}  // namespace tokens\n";
  if (!list.settings.empty()) {
    text += "\nnamespace settings {\n\n";
    for (const Setting& setting : list.settings) {
      const uint64_t value = setting.values[configuration];
      text +=
          "inline constexpr " + std::string(CppType(setting.type)) + " k" + setting.name + " = " +
          (setting.type == Type::kBoolean ? std::string(value ? "true" : "false") : Hex(value)) +
          ";\n";
    }
    text += "\n}  // namespace settings\n";
  }
  return text;
}

}  // namespace token_list
