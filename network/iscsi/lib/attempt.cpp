// Attempt records and their text forms.
#include "network/iscsi/lib/attempt.h"

#include <cstring>

#include "network/iscsi/lib/key_value.h"

namespace iscsi {
namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr std::string_view kAttemptPrefix = "attempt:";
constexpr size_t kIsidEditableBytes = 3;

}  // namespace

Result<> NormaliseIscsiName(MutableByteView name) {
  if (name.empty() || name.size() > kInitiatorNameCapacity || name.back() != '\0') {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const size_t length = name.size() - 1;
  for (size_t i = 0; i < length; ++i) {
    UINT8& c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<UINT8>(c + 32);
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '.';
    if (!allowed) return Failure(EFI_PROTOCOL_ERROR);
  }
  if (length < 4 || std::memcmp(name.data(), "iqn.", 4) != 0) return Failure(EFI_PROTOCOL_ERROR);
  return {};
}

IscsiAttemptRecord DefaultAttempt(uint8_t index) {
  IscsiAttemptRecord record{};
  record.AttemptIndex = index;
  const char name[] = {'A', 't', 't', 'e', 'm', 'p', 't', ' ', static_cast<char>('0' + index)};
  std::memcpy(record.AttemptName, name, sizeof(name));
  record.TargetPort = kDefaultTargetPort;
  record.ConnectionTimeout = kDefaultConnectionTimeout;
  record.AuthenticationType = AuthenticationType::kChap;
  record.ChapType = ChapType::kOneWay;
  return record;
}

Result<IscsiAttemptRecord> ParseAttempt(ByteView bytes) {
  if (bytes.size() != sizeof(IscsiAttemptRecord)) return Failure(EFI_INVALID_PARAMETER);
  IscsiAttemptRecord record = LoadFrom<IscsiAttemptRecord>(bytes);
  if (record.AttemptIndex < 1 || record.AttemptIndex > kMaximumAttempts) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  std::memset(record.Link, 0, sizeof(record.Link));
  return record;
}

Vector<uint8_t> MissingAttemptIndexes(ByteView initial_order) {
  Vector<uint8_t> missing;
  for (uint8_t index = 1; index <= kMaximumAttempts; ++index) {
    bool present = false;
    for (const uint8_t listed : initial_order) present = present || listed == index;
    // At most 8 bytes, reserved up front by the first append; a failure leaves the rest for the
    // next start.
    if (!present && !missing.Append(index)) break;
  }
  return missing;
}

Result<Vector<uint8_t>> ParseAttemptList(std::string_view text, bool must_be_loaded,
                                         bool (*is_loaded)(uint8_t index, void* context),
                                         void* context) {
  if (text.empty()) return Failure(EFI_INVALID_PARAMETER);
  Vector<uint8_t> indexes;
  while (!text.empty()) {
    if (!text.starts_with(kAttemptPrefix) || text.size() < kAttemptPrefix.size() + 1) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    const char digit = text[kAttemptPrefix.size()];
    text.remove_prefix(std::min(text.size(), kAttemptPrefix.size() + 2));
    if (digit < '1' || digit > '0' + kMaximumAttempts) return Failure(EFI_INVALID_PARAMETER);
    const auto index = static_cast<uint8_t>(digit - '0');
    for (const uint8_t listed : indexes) {
      if (listed == index) return Failure(EFI_INVALID_PARAMETER);
    }
    if (indexes.size() == kMaximumAttempts) return Failure(EFI_INVALID_PARAMETER);
    if (is_loaded(index, context) != must_be_loaded) return Failure(EFI_INVALID_PARAMETER);
    TRY(indexes.Append(index));
  }
  return indexes;
}

std::array<char, 12> IsidText(const uint8_t (&isid)[6]) {
  std::array<char, 12> text;
  for (size_t index = 0; index < 6; ++index) {
    text[2 * index] = kUpperDigits[isid[index] >> 4];
    text[2 * index + 1] = kUpperDigits[isid[index] & 0xF];
  }
  return text;
}

void DefaultIsid(ByteView mac, uint8_t (&isid)[6]) {
  std::memset(isid, 0, sizeof(isid));
  std::memcpy(isid, mac.data(), std::min(mac.size(), sizeof(isid)));
  isid[0] &= 0x3F;
}

Result<> EditIsid(std::string_view text, uint8_t (&isid)[6]) {
  if (text.size() != 6 && text.size() != 12) return Failure(EFI_INVALID_PARAMETER);
  text.remove_prefix(text.size() - 2 * kIsidEditableBytes);
  uint8_t bytes[kIsidEditableBytes];
  for (size_t index = 0; index < kIsidEditableBytes; ++index) {
    const int high = HexDigit(text[2 * index]);
    const int low = HexDigit(text[2 * index + 1]);
    if (high < 0 || low < 0) return Failure(EFI_INVALID_PARAMETER);
    bytes[index] = static_cast<uint8_t>(high << 4 | low);
  }
  std::memcpy(isid + 3, bytes, sizeof(bytes));
  return {};
}

Result<std::array<uint8_t, 8>> ParseLunText(std::string_view text) {
  std::array<uint8_t, 8> lun{};
  size_t group = 0;
  while (true) {
    const size_t end = std::min(text.find('-'), text.size());
    const std::string_view digits = text.substr(0, end);
    if (digits.size() > 4 || (digits.empty() && end < text.size())) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    uint32_t value = 0;
    for (const char c : digits) {
      const int digit = HexDigit(c);
      if (digit < 0) return Failure(EFI_INVALID_PARAMETER);
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    lun[2 * group] = static_cast<uint8_t>(value >> 8);
    lun[2 * group + 1] = static_cast<uint8_t>(value);
    if (end == text.size()) return lun;
    if (++group == 4) return Failure(EFI_INVALID_PARAMETER);
    text.remove_prefix(end + 1);
  }
}

LunText FormatLunText(const std::array<uint8_t, 8>& lun) {
  size_t groups = 4;
  while (groups > 1 && lun[2 * groups - 2] == 0 && lun[2 * groups - 1] == 0) --groups;
  LunText out{};
  for (size_t group = 0; group < groups; ++group) {
    if (group != 0) out.text[out.length++] = '-';
    const uint16_t value = static_cast<uint16_t>(lun[2 * group] << 8 | lun[2 * group + 1]);
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 0xF;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out.text[out.length++] = kUpperDigits[digit];
    }
  }
  return out;
}

Ipv6Text FormatIpv6Text(const uint8_t (&address)[16]) {
  constexpr char kLowerDigits[] = "0123456789abcdef";
  constexpr size_t kGroups = 8;
  uint16_t groups[kGroups];
  for (size_t group = 0; group < kGroups; ++group) {
    groups[group] = static_cast<uint16_t>(address[2 * group] << 8 | address[2 * group + 1]);
  }
  size_t run_start = kGroups, run_end = kGroups;
  for (size_t group = 0; group < kGroups; ++group) {
    if (groups[group] != 0) continue;
    run_start = group;
    run_end = group;
    while (run_end < kGroups && groups[run_end] == 0) ++run_end;
    break;
  }
  Ipv6Text out{};
  for (size_t group = 0; group < kGroups; ++group) {
    if (group == run_start) {
      out.text[out.length++] = ':';
      out.text[out.length++] = ':';
      group = run_end - 1;
      continue;
    }
    if (group != 0 && group != run_end) out.text[out.length++] = ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[group] >> shift) & 0xF;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out.text[out.length++] = kLowerDigits[digit];
    }
  }
  return out;
}

}  // namespace iscsi
