// Login text entries.
#include "network/iscsi/lib/key_value.h"

namespace iscsi {
namespace {

std::string_view AsText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text "A=1\0\0B=x=y\0" gives two entries, "A" with "1" and "B" with "x=y"; an empty text
// gives an empty list.
Result<KeyValueList> KeyValueList::Parse(ByteView text) {
  KeyValueList list;
  std::string_view rest = AsText(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos) return Failure(EFI_PROTOCOL_ERROR);
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // Peers may pad with further NULs; an empty entry carries nothing.
    if (entry.empty()) continue;
    // The first '=' splits the entry, so a value may itself hold '=' or be empty.
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return Failure(EFI_PROTOCOL_ERROR);
    TRY(list.entries_.Append(Entry{entry.substr(0, equals), entry.substr(equals + 1), false}));
  }
  return list;
}

std::optional<std::string_view> KeyValueList::Take(std::string_view key) {
  for (Entry& entry : entries_) {
    // A key sent twice gives its second value only to a second call; without one, that entry stays
    // untaken and AllTaken gives false.
    if (entry.taken || entry.key != key) continue;
    entry.taken = true;
    return entry.value;
  }
  return std::nullopt;
}

bool KeyValueList::AllTaken() const {
  for (const Entry& entry : entries_) {
    if (!entry.taken) return false;
  }
  return true;
}

Result<> KeyValueWriter::Add(std::string_view key, std::string_view value) {
  // The whole entry, with its '=' and NUL, is measured first, so the writes below cannot stop
  // halfway and leave a broken entry that Length would count.
  if (writer_.Remaining() < key.size() + 1 + value.size() + 1) return Failure(EFI_BUFFER_TOO_SMALL);
  TRY(writer_.Write(ByteView(reinterpret_cast<const uint8_t*>(key.data()), key.size())));
  TRY(writer_.Write(uint8_t{'='}));
  TRY(writer_.Write(ByteView(reinterpret_cast<const uint8_t*>(value.data()), value.size())));
  return writer_.Write(uint8_t{0});
}

Result<> KeyValueWriter::AddNumber(std::string_view key, uint32_t value) {
  // Ten digits hold the largest value, 4294967295. They are filled from the end, and the loop runs
  // once even for 0, which gives "0".
  char digits[10];
  size_t start = sizeof(digits);
  do {
    digits[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return Add(key, std::string_view(digits + start, sizeof(digits) - start));
}

std::optional<uint32_t> ParseNumberText(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    // HexDigit also knows letters, so the base check is what refuses "1F" without a prefix; "0x1F"
    // gives 1, then 1 * 16 + 15 = 31.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Tested after each digit, so the 64-bit value cannot wrap however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace iscsi
