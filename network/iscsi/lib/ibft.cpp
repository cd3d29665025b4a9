// Laying out the iBFT: structures from offset 48 upward, strings from the end downward, and the
// two never meet.
#include "network/iscsi/lib/ibft.h"

#include <bit>
#include <cstring>

namespace iscsi {
namespace {

constexpr size_t kStructuresStart = 48;
constexpr size_t kChecksumOffset = 9;

enum StructureId : uint8_t { kControl = 1, kInitiator = 2, kNic = 3, kTarget = 4 };
constexpr uint8_t kBlockValid = 0x01;
constexpr uint8_t kBootSelected = 0x02;
constexpr uint8_t kGlobal = 0x04;
constexpr uint16_t kInitiatorLength = 74;
constexpr uint16_t kNicLength = 102;
constexpr uint16_t kTargetLength = 54;
constexpr uint8_t kOriginStatic = 1;
constexpr uint8_t kOriginDhcp = 3;
constexpr uint8_t kResolvedIpv6 = 4;

enum ChapKind : uint8_t { kNoChap = 0, kOneWayChap = 1, kMutualChap = 2 };

class TableWriter {
 public:
  explicit TableWriter(std::span<uint8_t, kIbftSize> table) : table_(table) {}

  void Le16(size_t offset, uint16_t value) { std::memcpy(&table_[offset], &value, 2); }
  void Bytes(size_t offset, const void* bytes, size_t size) {
    std::memcpy(&table_[offset], bytes, size);
  }

  // A new structure of `length` bytes at the next 8-byte boundary; 0 when it would reach the
  // strings.
  size_t Structure(uint8_t id, uint16_t length, uint8_t index, uint8_t flags) {
    const size_t at = AlignUp(next_, 8);
    if (at + length > strings_) return 0;
    table_[at] = id;
    table_[at + 1] = 1;
    Le16(at + 2, length);
    table_[at + 4] = index;
    table_[at + 5] = flags;
    next_ = at + length;
    return at;
  }

  // A string with its NUL below the ones before; writes its length and offset at `field`.
  bool String(size_t field, std::string_view text) {
    const size_t size = text.size() + 1;
    if (strings_ < next_ + size) return false;
    strings_ -= size;
    std::memcpy(&table_[strings_], text.data(), text.size());
    table_[strings_ + text.size()] = 0;
    Le16(field, static_cast<uint16_t>(text.size()));
    Le16(field + 2, static_cast<uint16_t>(strings_));
    return true;
  }

 private:
  std::span<uint8_t, kIbftSize> table_;
  size_t next_ = kStructuresStart;
  size_t strings_ = kIbftSize;
};

bool Listed(const IscsiAttemptRecord& record, bool multipath) {
  if (record.Mode == AttemptMode::kDisabled || record.ValidBootPath == 0) return false;
  return !multipath || record.Mode == AttemptMode::kMultipath;
}

bool WrittenAsIpv6(const IscsiAttemptRecord& record) {
  return record.IpMode == IpMode::kIpv6 || (record.IpMode == IpMode::kAutoconfigure &&
                                            record.AutoConfigureResolution == kResolvedIpv6);
}

void Address(TableWriter& writer, size_t offset, const uint8_t (&address)[16], bool ipv6) {
  if (ipv6) return writer.Bytes(offset, address, 16);
  const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  writer.Bytes(offset, mapped, sizeof(mapped));
  writer.Bytes(offset + 12, address, 4);
}

uint8_t MaskPrefix(const uint8_t (&mask)[4]) {
  const uint32_t value = uint32_t{mask[0]} << 24 | mask[1] << 16 | mask[2] << 8 | mask[3];
  const int ones = std::countl_one(value);
  // Contiguous: nothing set after the leading ones.
  if (ones < 32 && (value << ones) != 0) return 0;
  return static_cast<uint8_t>(ones);
}

bool WriteAttempt(TableWriter& writer, const IbftAttempt& attempt, uint8_t position,
                  size_t pair_field) {
  const IscsiAttemptRecord& record = *attempt.record;
  const bool first = position == 0;
  const bool ipv6 = WrittenAsIpv6(record);

  const size_t nic =
      writer.Structure(kNic, kNicLength, position,
                       first ? kBlockValid | kBootSelected | kGlobal : kBlockValid | kGlobal);
  if (nic == 0) return false;
  Address(writer, nic + 6, record.LocalAddress, ipv6);
  const uint8_t prefix = ipv6 ? record.PrefixLength : MaskPrefix(record.SubnetMask);
  const uint8_t origin = record.InitiatorInfoFromDhcp != 0 ? kOriginDhcp : kOriginStatic;
  writer.Bytes(nic + 22, &prefix, 1);
  writer.Bytes(nic + 23, &origin, 1);
  Address(writer, nic + 24, record.Gateway, ipv6);
  Address(writer, nic + 40, record.PrimaryDns, ipv6);
  Address(writer, nic + 56, record.SecondaryDns, ipv6);
  Address(writer, nic + 72, record.DhcpServer, ipv6);
  writer.Le16(nic + 88, attempt.vlan_id);
  writer.Bytes(nic + 90, attempt.mac.data(), attempt.mac.size());
  writer.Le16(nic + 96, attempt.pci_location);

  const size_t target = writer.Structure(kTarget, kTargetLength, position,
                                         first ? kBlockValid | kBootSelected : kBlockValid);
  if (target == 0) return false;
  Address(writer, target + 6, record.TargetAddress, ipv6);
  writer.Le16(target + 22, record.TargetPort);
  writer.Bytes(target + 24, record.BootLun, sizeof(record.BootLun));
  const bool chap = record.AuthenticationType == AuthenticationType::kChap;
  const bool mutual = chap && record.ChapType == ChapType::kMutual;
  const uint8_t chap_kind = mutual ? kMutualChap : chap ? kOneWayChap : kNoChap;
  writer.Bytes(target + 32, &chap_kind, 1);
  writer.Bytes(target + 33, &position, 1);
  if (!writer.String(target + 34, FieldText(record.TargetName))) return false;
  if (chap && (!writer.String(target + 38, FieldText(record.ChapName)) ||
               !writer.String(target + 42, FieldText(record.ChapSecret)))) {
    return false;
  }
  if (mutual && (!writer.String(target + 46, FieldText(record.ReverseChapName)) ||
                 !writer.String(target + 50, FieldText(record.ReverseChapSecret)))) {
    return false;
  }
  writer.Le16(pair_field, static_cast<uint16_t>(nic));
  writer.Le16(pair_field + 2, static_cast<uint16_t>(target));
  return true;
}

// The whole table for the first `count` listed attempts; false when they do not fit.
bool Build(const IbftInput& input, std::span<const IbftAttempt* const> listed,
           std::span<uint8_t, kIbftSize> table) {
  std::memset(table.data(), 0, table.size());
  TableWriter writer(table);
  writer.Bytes(0, "iBFT", 4);
  const uint32_t length = kIbftSize;
  writer.Bytes(4, &length, 4);
  table[8] = 1;
  writer.Bytes(10, input.oem_id.data(), input.oem_id.size());
  writer.Bytes(16, input.oem_table_id.data(), input.oem_table_id.size());

  const auto control_length = static_cast<uint16_t>(10 + 4 * std::max<size_t>(listed.size(), 2));
  const size_t control = writer.Structure(kControl, control_length, 0, 0);
  const size_t initiator =
      writer.Structure(kInitiator, kInitiatorLength, 0, kBlockValid | kBootSelected);
  if (control == 0 || initiator == 0) return false;
  writer.Le16(control + 8, static_cast<uint16_t>(initiator));
  if (!writer.String(initiator + 70, input.initiator_name)) return false;
  for (size_t position = 0; position < listed.size(); ++position) {
    if (!WriteAttempt(writer, *listed[position], static_cast<uint8_t>(position),
                      control + 10 + 4 * position)) {
      return false;
    }
  }
  uint8_t sum = 0;
  for (const uint8_t byte : table) sum = static_cast<uint8_t>(sum + byte);
  table[kChecksumOffset] = static_cast<uint8_t>(-sum);
  return true;
}

}  // namespace

Result<Vector<IbftAttempt>> IbftOrder(std::span<const IbftAttempt> loaded, uint8_t boot_selected,
                                      ByteView order) {
  Vector<IbftAttempt> ordered;
  auto add = [&](uint8_t index) -> Result<> {
    for (const IbftAttempt& attempt : ordered) {
      if (attempt.record->AttemptIndex == index) return {};
    }
    for (const IbftAttempt& attempt : loaded) {
      if (attempt.record->AttemptIndex == index && attempt.record->ValidBootPath != 0) {
        return ordered.Append(attempt);
      }
    }
    return {};
  };
  if (boot_selected != 0) TRY(add(boot_selected));
  for (const uint8_t index : order) TRY(add(index));
  return ordered;
}

Result<size_t> BuildIbft(const IbftInput& input, std::span<uint8_t, kIbftSize> table) {
  const IbftAttempt* listed[kMaximumAttempts];
  size_t count = 0;
  for (const IbftAttempt& attempt : input.attempts) {
    if (count < kMaximumAttempts && Listed(*attempt.record, input.multipath)) {
      listed[count++] = &attempt;
    }
  }
  if (count == 0) return Failure(EFI_NOT_FOUND);
  for (; count > 0; --count) {
    if (Build(input, std::span(listed, count), table)) return count;
  }
  return Failure(EFI_NOT_FOUND);
}

}  // namespace iscsi
