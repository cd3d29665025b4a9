// Attempts: one configured way to reach one target through one NIC, stored whole as the variable
// "Attempt N" (N from 1 to 8), and the text forms in which the form shows and takes their fields.
// The stored layout is fixed, on IA32 as on X64.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/vector.h"

namespace iscsi {

inline constexpr uint8_t kMaximumAttempts = 8;
inline constexpr uint16_t kDefaultTargetPort = 3260;
inline constexpr uint16_t kDefaultConnectionTimeout = 1000;  // milliseconds
inline constexpr size_t kInitiatorNameCapacity = 224;

enum class AttemptMode : uint8_t { kDisabled = 0, kEnabled = 1, kMultipath = 2 };
enum class IpMode : uint8_t { kIpv4 = 0, kIpv6 = 1, kAutoconfigure = 2 };
enum class AuthenticationType : uint8_t { kNone = 0, kChap = 1 };
enum class ChapType : uint8_t { kOneWay = 0, kMutual = 1 };

struct [[gnu::packed]] IscsiAttemptRecord {
  uint8_t Link[16];  // the in-memory list's; written as zeros
  uint8_t NicIndex;
  uint8_t AttemptIndex;
  uint8_t DhcpSuccess;
  uint8_t ValidBootPath;
  uint8_t ValidPath;
  uint8_t AutoConfigureResolution;  // 0 none, 3 via IPv4, 4 via IPv6
  uint16_t TitleStringId;
  uint16_t HelpStringId;
  char AttemptName[12];
  char MacText[96];
  uint8_t PrimaryDns[16];
  uint8_t SecondaryDns[16];
  uint8_t DhcpServer[16];
  uint16_t TargetPort;
  AttemptMode Mode;
  IpMode IpMode;
  uint8_t LocalAddress[16];
  uint8_t SubnetMask[4];
  uint8_t Gateway[16];
  uint8_t InitiatorInfoFromDhcp;
  uint8_t TargetInfoFromDhcp;
  char TargetName[224];
  uint8_t TargetAddress[16];
  uint8_t PrefixLength;
  uint8_t BootLun[8];
  uint16_t ConnectionTimeout;
  uint8_t ConnectionRetryCount;
  uint8_t Isid[6];
  uint8_t Redirected;
  uint16_t SavedTargetPort;
  uint8_t SavedTargetAddress[16];
  uint8_t NameLookup;
  char TargetUrl[255];
  AuthenticationType AuthenticationType;
  ChapType ChapType;
  char ChapName[127];
  char ChapSecret[17];
  char ReverseChapName[127];
  char ReverseChapSecret[17];
  uint8_t AutoConfigureSuccess;
  uint8_t InUse;
};
static_assert(sizeof(IscsiAttemptRecord) == 1049);
static_assert(offsetof(IscsiAttemptRecord, MacText) == 38);
static_assert(offsetof(IscsiAttemptRecord, TargetPort) == 182);
static_assert(offsetof(IscsiAttemptRecord, TargetName) == 224);
static_assert(offsetof(IscsiAttemptRecord, Isid) == 476);
static_assert(offsetof(IscsiAttemptRecord, TargetUrl) == 502);
static_assert(offsetof(IscsiAttemptRecord, ChapSecret) == 886);
static_assert(offsetof(IscsiAttemptRecord, ReverseChapSecret) == 1030);
static_assert(offsetof(IscsiAttemptRecord, InUse) == 1048);

// An iSCSI name, the initiator's or a target's, as stored: at most 224 bytes with the terminator
// as the last one, lower case, "iqn." first, and only a-z, 0-9, ':', '-' and '.'. Normalises
// `name` in place.
Result<> NormaliseIscsiName(MutableByteView name);

// The record a new attempt index starts with.
IscsiAttemptRecord DefaultAttempt(uint8_t index);

// A stored record: "invalid parameter" unless it is exactly one record with an index of 1-8.
Result<IscsiAttemptRecord> ParseAttempt(ByteView bytes);

// A text field of the record up to its terminator, never beyond the field.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return {field, length};
}

// Copies `text` into a field with its terminator; "invalid parameter" when it does not fit.
template <size_t N>
Result<> SetFieldText(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return Failure(EFI_INVALID_PARAMETER);
  std::fill_n(field, N, '\0');
  std::copy(text.begin(), text.end(), field);
  return {};
}

// The indexes to add to "InitialAttemptOrder" so that it names each of 1-8 once: only those
// missing, in increasing order.
Vector<uint8_t> MissingAttemptIndexes(ByteView initial_order);

// "attempt:N" entries, each followed by one separator character (the last may end the text).
// Refused with "invalid parameter": an empty text, a malformed entry, an index outside 1-8, one
// named twice, more than 8 entries, or one whose loaded state is not `must_be_loaded`.
Result<Vector<uint8_t>> ParseAttemptList(std::string_view text, bool must_be_loaded,
                                         bool (*is_loaded)(uint8_t index, void* context),
                                         void* context);

// The ISID text: 12 upper-case hexadecimal digits.
std::array<char, 12> IsidText(const uint8_t (&isid)[6]);
// The default ISID from the NIC's MAC: the OUI format, top two bits of the first byte clear.
void DefaultIsid(ByteView mac, uint8_t (&isid)[6]);
// An edit of the ISID: 6 digits for its last 3 bytes, or 12 of which the last 6 count.
Result<> EditIsid(std::string_view text, uint8_t (&isid)[6]);

// LUN text: up to four '-'-separated groups of up to 4 hexadecimal digits, each a 16-bit
// big-endian value; shown without leading zeros and without trailing zero groups.
Result<std::array<uint8_t, 8>> ParseLunText(std::string_view text);
// At most 4 groups of 4 digits and 3 separators.
struct LunText {
  std::array<char, 20> text;
  size_t length;
  std::string_view View() const { return {text.data(), length}; }
};
LunText FormatLunText(const std::array<uint8_t, 8>& lun);

// IPv6 text: lower-case hexadecimal 16-bit groups without leading zeros, separated by ':', the
// first run of zero groups written as "::".
struct Ipv6Text {
  std::array<char, 40> text;
  size_t length;
  std::string_view View() const { return {text.data(), length}; }
};
Ipv6Text FormatIpv6Text(const uint8_t (&address)[16]);

}  // namespace iscsi
