// Parsing the token list: cells per line, one row per token, sections for databases, spaces,
// SKUs and settings.
#include "tools/tokens/token_list.h"

#include <cctype>
#include <charconv>
#include <map>
#include <sstream>

namespace token_list {
namespace {

using Error = std::unexpected<std::string>;

Error At(int line, const std::string& message) {
  return Error(std::to_string(line) + ": " + message);
}

// Splits a line into cells at white space; quoted text and braced lists stay one cell, and a
// '#' outside them starts a comment.
std::expected<std::vector<std::string>, std::string> Cells(const std::string& line, int number) {
  std::vector<std::string> cells;
  std::string cell;
  char closing = 0;
  for (char c : line) {
    if (closing != 0) {
      cell += c;
      if (c == closing) closing = 0;
      continue;
    }
    if (c == '#') break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!cell.empty()) cells.push_back(std::move(cell));
      cell.clear();
      continue;
    }
    if (c == '"') closing = '"';
    if (c == '{') closing = '}';
    if (c == '[' && cell.empty()) closing = ']';
    cell += c;
  }
  if (closing != 0) return At(number, std::string("missing ") + closing);
  if (!cell.empty()) cells.push_back(std::move(cell));
  return cells;
}

std::optional<uint64_t> ParseNumber(const std::string& text) {
  uint64_t value = 0;
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, base);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

std::optional<EFI_GUID> ParseGuid(const std::string& text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  const std::string body = text.substr(1, 36);
  for (size_t dash : {8u, 13u, 18u, 23u}) {
    if (body[dash] != '-') return std::nullopt;
  }
  const auto hex = [&body](size_t at, size_t digits) -> std::optional<uint64_t> {
    return ParseNumber("0x" + body.substr(at, digits));
  };
  EFI_GUID guid{};
  const auto data1 = hex(0, 8), data2 = hex(9, 4), data3 = hex(14, 4);
  if (!data1 || !data2 || !data3) return std::nullopt;
  guid.Data1 = static_cast<UINT32>(*data1);
  guid.Data2 = static_cast<UINT16>(*data2);
  guid.Data3 = static_cast<UINT16>(*data3);
  constexpr size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    const auto byte = hex(kByteAt[i], 2);
    if (!byte) return std::nullopt;
    guid.Data4[i] = static_cast<UINT8>(*byte);
  }
  return guid;
}

struct TypeName {
  const char* name;
  Type type;
};
constexpr TypeName kTypes[] = {
    {"BOOLEAN", Type::kBoolean}, {"UINT8", Type::kUint8},   {"UINT16", Type::kUint16},
    {"UINT32", Type::kUint32},   {"UINT64", Type::kUint64},
};

std::expected<std::pair<Type, uint16_t>, std::string> ParseType(const std::string& text, int line) {
  for (const TypeName& entry : kTypes) {
    if (text == entry.name) return std::pair{entry.type, uint16_t{0}};
  }
  const std::string prefix = "VOID*[";
  if (text.rfind(prefix, 0) == 0 && text.back() == ']') {
    const auto size = ParseNumber(text.substr(prefix.size(), text.size() - prefix.size() - 1));
    if (!size || *size == 0 || *size > 0xFFFF) return At(line, "bad buffer size in " + text);
    return std::pair{Type::kPointer, static_cast<uint16_t>(*size)};
  }
  return At(line, "unknown type " + text);
}

// A value of the type: its bytes (zero-padded to a pointer's maximum) and its length.
struct Value {
  Bytes bytes;
  uint16_t length = 0;
};

std::expected<Value, std::string> ParsePointerValue(const std::string& text, uint16_t max_size,
                                                    int line) {
  Bytes bytes;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    bytes.assign(text.begin() + 1, text.end() - 1);
    bytes.push_back(0);
  } else if (text.size() >= 3 && text.rfind("L\"", 0) == 0 && text.back() == '"') {
    for (char c : text.substr(2, text.size() - 3)) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
  } else if (const auto guid = ParseGuid(text)) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&*guid);
    bytes.assign(raw, raw + sizeof(EFI_GUID));
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    std::string list = text.substr(1, text.size() - 2);
    for (char& c : list) {
      if (c == ',') c = ' ';
    }
    std::istringstream items(list);
    std::string item;
    while (items >> item) {
      const auto byte = ParseNumber(item);
      if (!byte || *byte > 0xFF) return At(line, "bad byte " + item);
      bytes.push_back(static_cast<uint8_t>(*byte));
    }
  } else {
    return At(line, "bad buffer value " + text);
  }
  if (bytes.size() > max_size) {
    return At(line, "value of " + std::to_string(bytes.size()) + " bytes exceeds its " +
                        std::to_string(max_size));
  }
  Value value{bytes, static_cast<uint16_t>(bytes.size())};
  // A byte list or GUID fills the whole buffer; text is as long as it is.
  if (text.front() == '{') value.length = max_size;
  value.bytes.resize(max_size, 0);
  return value;
}

std::expected<Value, std::string> ParseValue(const std::string& text, Type type, uint16_t max_size,
                                             int line) {
  if (type == Type::kPointer) return ParsePointerValue(text, max_size, line);
  std::optional<uint64_t> number;
  if (text == "TRUE") number = 1;
  if (text == "FALSE") number = 0;
  if (!number) number = ParseNumber(text);
  if (!number) return At(line, "bad value " + text);
  const size_t size = DatumSize(type);
  if (type == Type::kBoolean && *number > 1) return At(line, "a BOOLEAN is TRUE or FALSE");
  if (size < 8 && *number >> (8 * size) != 0) return At(line, text + " does not fit its type");
  Value value;
  for (size_t i = 0; i < size; ++i) value.bytes.push_back(static_cast<uint8_t>(*number >> (8 * i)));
  value.length = static_cast<uint16_t>(size);
  return value;
}

bool IsName(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

class Parser {
 public:
  std::expected<TokenList, std::string> Run(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
      ++number;
      auto cells = Cells(line, number);
      if (!cells) return std::unexpected(cells.error());
      if (cells->empty()) continue;
      auto done = Line(*cells, number);
      if (!done) return std::unexpected(done.error());
    }
    if (list_.configurations.empty()) return At(number, "no configurations line");
    for (PendingSkuValue& value : pending_sku_values_) {
      const auto found = names_.find(value.name);
      if (found == names_.end()) return At(value.value.line, "unknown token " + value.name);
      const Token& token = list_.tokens[found->second];
      auto parsed = ParseValue(value.text, token.type, token.max_size, value.value.line);
      if (!parsed) return std::unexpected(parsed.error());
      value.value.token = found->second;
      value.value.value = parsed->bytes;
      value.value.current_size = parsed->length;
      list_.sku_values.push_back(value.value);
    }
    return std::move(list_);
  }

 private:
  enum class Section { kNone, kTokens, kSku, kSettings };

  struct PendingSkuValue {
    std::string name;
    std::string text;
    SkuValue value;
  };

  std::expected<void, std::string> Line(const std::vector<std::string>& cells, int line) {
    if (cells[0] == "configurations") {
      if (!list_.configurations.empty() || cells.size() < 2) {
        return At(line, "one configurations line, naming at least one");
      }
      list_.configurations.assign(cells.begin() + 1, cells.end());
      return {};
    }
    if (list_.configurations.empty()) return At(line, "the configurations line comes first");
    if (cells[0].front() == '[') return Header(cells[0], line);
    switch (section_) {
      case Section::kTokens:
        return TokenRow(cells, line);
      case Section::kSku:
        return SkuRow(cells, line);
      case Section::kSettings:
        return SettingRow(cells, line);
      case Section::kNone:
        break;
    }
    return At(line, "a row outside any section");
  }

  std::expected<void, std::string> Header(const std::string& cell, int line) {
    std::istringstream words(cell.substr(1, cell.size() - 2));
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    if (parts.empty()) return At(line, "empty section");
    space_.reset();
    if (parts[0] == "early" || parts[0] == "late") {
      section_ = Section::kTokens;
      database_ = parts[0] == "early" ? Database::kEarly : Database::kLate;
      if (parts.size() == 1) return {};
      if (parts.size() != 4 || parts[1] != "space" || !IsName(parts[2])) {
        return At(line, "expected [" + parts[0] + " space Name {GUID}]");
      }
      const auto guid = ParseGuid(parts[3]);
      if (!guid) return At(line, "bad GUID " + parts[3]);
      for (size_t i = 0; i < list_.spaces.size(); ++i) {
        if (list_.spaces[i].guid == *guid) space_ = i;
      }
      if (!space_) {
        space_ = list_.spaces.size();
        list_.spaces.push_back(Space{parts[2], *guid});
      }
      return {};
    }
    if (parts[0] == "sku" && parts.size() == 2) {
      const auto sku = ParseNumber(parts[1]);
      if (!sku || *sku == 0) return At(line, "a SKU is a number other than 0");
      section_ = Section::kSku;
      sku_ = *sku;
      bool known = false;
      for (uint64_t existing : list_.skus) known = known || existing == *sku;
      if (!known) list_.skus.push_back(*sku);
      return {};
    }
    if (parts[0] == "settings" && parts.size() == 1) {
      section_ = Section::kSettings;
      return {};
    }
    return At(line, "unknown section " + cell);
  }

  std::expected<void, std::string> NewName(const std::string& name, int line) {
    if (!IsName(name)) return At(line, "bad name " + name);
    if (names_.contains(name) || setting_names_.contains(name)) {
      return At(line, name + " is declared twice");
    }
    return {};
  }

  std::expected<void, std::string> TokenRow(const std::vector<std::string>& cells, int line) {
    const size_t configurations = list_.configurations.size();
    if (cells.size() < 3 + configurations) {
      return At(line, "expected: name type default and a number per configuration");
    }
    if (auto named = NewName(cells[0], line); !named) return named;
    Token token;
    token.name = cells[0];
    token.line = line;
    token.database = database_;
    token.space = space_;
    auto type = ParseType(cells[1], line);
    if (!type) return std::unexpected(type.error());
    std::tie(token.type, token.max_size) = *type;
    auto value = ParseValue(cells[2], token.type, token.max_size, line);
    if (!value) return std::unexpected(value.error());
    token.value = value->bytes;
    token.current_size = value->length;
    for (size_t i = 0; i < configurations; ++i) {
      const std::string& cell = cells[3 + i];
      if (cell == "-") {
        token.numbers.push_back(std::nullopt);
        continue;
      }
      const auto number = ParseNumber(cell);
      if (!number || *number == 0 || *number > 0xFFFFFFFF) {
        return At(line, "bad number " + cell + " for " + list_.configurations[i]);
      }
      token.numbers.push_back(static_cast<uint32_t>(*number));
    }
    for (size_t i = 3 + configurations; i < cells.size(); ++i) {
      if (auto option = Option(token, cells[i], line); !option) return option;
    }
    if (token.variable && token.variable->name.empty()) {
      return At(line, "a variable-backed token needs variable= and vendor=");
    }
    if (token.variable && token.vpd_offset) return At(line, "a token is in a variable or VPD");
    names_[token.name] = list_.tokens.size();
    list_.tokens.push_back(std::move(token));
    return {};
  }

  std::expected<void, std::string> Option(Token& token, const std::string& cell, int line) {
    const size_t equals = cell.find('=');
    const std::string key = cell.substr(0, equals);
    const std::string text = equals == std::string::npos ? "" : cell.substr(equals + 1);
    if (key == "readonly" && equals == std::string::npos) {
      VariableOf(token).read_only = true;
      return {};
    }
    if (key == "variable" && text.size() >= 4 && text.rfind("L\"", 0) == 0 && text.back() == '"') {
      VariableOf(token).name.assign(text.begin() + 2, text.end() - 1);
      return {};
    }
    if (key == "vendor") {
      const auto guid = ParseGuid(text);
      if (!guid) return At(line, "bad GUID " + text);
      VariableOf(token).vendor = *guid;
      return {};
    }
    const auto number = ParseNumber(text);
    if (key == "offset" && number && *number <= 0xFFFF) {
      VariableOf(token).offset = static_cast<uint16_t>(*number);
      return {};
    }
    if (key == "attributes" && number && *number <= 0xFFFFFFFF) {
      VariableOf(token).attributes = static_cast<uint32_t>(*number);
      return {};
    }
    if (key == "vpd" && number && *number <= 0xFFFFFFFF) {
      token.vpd_offset = static_cast<uint32_t>(*number);
      return {};
    }
    return At(line, "bad option " + cell);
  }

  static Variable& VariableOf(Token& token) {
    if (!token.variable) token.variable.emplace();
    return *token.variable;
  }

  std::expected<void, std::string> SkuRow(const std::vector<std::string>& cells, int line) {
    if (cells.size() != 2) return At(line, "expected: name value");
    PendingSkuValue pending{cells[0], cells[1], SkuValue{}};
    pending.value.sku = sku_;
    pending.value.line = line;
    pending_sku_values_.push_back(std::move(pending));
    return {};
  }

  std::expected<void, std::string> SettingRow(const std::vector<std::string>& cells, int line) {
    const size_t configurations = list_.configurations.size();
    if (cells.size() != 2 + configurations) {
      return At(line, "expected: name type and a value per configuration");
    }
    if (auto named = NewName(cells[0], line); !named) return named;
    auto type = ParseType(cells[1], line);
    if (!type) return std::unexpected(type.error());
    if (type->first == Type::kPointer) return At(line, "a setting is a number or a BOOLEAN");
    Setting setting{cells[0], type->first, {}};
    for (size_t i = 0; i < configurations; ++i) {
      auto value = ParseValue(cells[2 + i], setting.type, 0, line);
      if (!value) return std::unexpected(value.error());
      uint64_t number = 0;
      for (size_t b = 0; b < value->bytes.size(); ++b)
        number |= uint64_t{value->bytes[b]} << (8 * b);
      setting.values.push_back(number);
    }
    setting_names_[setting.name] = list_.settings.size();
    list_.settings.push_back(std::move(setting));
    return {};
  }

  TokenList list_;
  Section section_ = Section::kNone;
  Database database_ = Database::kEarly;
  std::optional<size_t> space_;
  uint64_t sku_ = 0;
  std::map<std::string, size_t> names_;
  std::map<std::string, size_t> setting_names_;
  std::vector<PendingSkuValue> pending_sku_values_;
};

}  // namespace

size_t DatumSize(Type type) {
  switch (type) {
    case Type::kBoolean:
    case Type::kUint8:
      return 1;
    case Type::kUint16:
      return 2;
    case Type::kUint32:
      return 4;
    case Type::kUint64:
      return 8;
    case Type::kPointer:
      return 0;
  }
  return 0;
}

std::optional<size_t> TokenList::ConfigurationIndex(const std::string& name) const {
  for (size_t i = 0; i < configurations.size(); ++i) {
    if (configurations[i] == name) return i;
  }
  return std::nullopt;
}

std::expected<TokenList, std::string> Parse(const std::string& text) { return Parser().Run(text); }

}  // namespace token_list
