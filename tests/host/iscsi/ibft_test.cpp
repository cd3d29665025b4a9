// The iBFT layout: offsets of the structures, the address forms, the checksum, and a table that
// is full of strings.
#include "network/iscsi/lib/ibft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using iscsi::IscsiAttemptRecord;

// Reads a field stored low byte first, as the iBFT stores its 16-bit lengths and offsets: bytes
// 0x12, 0x00 give 18. The shift binds tighter than the OR, so no parentheses are needed.
uint16_t Le16(const std::array<uint8_t, iscsi::kIbftSize>& table, size_t offset) {
  return static_cast<uint16_t>(table[offset] | table[offset + 1] << 8);
}

IscsiAttemptRecord LoggedInAttempt(uint8_t index) {
  IscsiAttemptRecord record = iscsi::DefaultAttempt(index);
  record.Mode = iscsi::AttemptMode::kEnabled;
  record.ValidBootPath = 1;
  record.AuthenticationType = iscsi::AuthenticationType::kNone;
  const uint8_t local[] = {10, 0, 2, 15};
  const uint8_t mask[] = {255, 255, 255, 0};
  const uint8_t target[] = {10, 0, 2, 2};
  std::memcpy(record.LocalAddress, local, 4);
  std::memcpy(record.SubnetMask, mask, 4);
  std::memcpy(record.TargetAddress, target, 4);
  // EXPECT is used because ASSERT returns without a value, which does not compile in a function
  // that returns a record.
  EXPECT_TRUE(iscsi::SetFieldText(record.TargetName, "iqn.2026-12.test:disk").has_value());
  return record;
}

// The result only borrows the attempts through a span, so the caller's array must outlive the
// BuildIbft call. The blanks pad the first identifier to its six characters.
iscsi::IbftInput Input(std::span<const iscsi::IbftAttempt> attempts) {
  return {{'Z', 'E', 'R', 'A', ' ', ' '},
          {'Z', 'E', 'R', 'A', 'T', 'A', 'B', 'L'},
          "iqn.2026-12.test:initiator",
          false,
          attempts};
}

TEST(Ibft, OneAttemptLaysOutAsTheFormatAsks) {
  const IscsiAttemptRecord record = LoggedInAttempt(1);
  const iscsi::IbftAttempt attempts[] = {{&record, {0x52, 0x54, 0, 0x12, 0x34, 0x56}, 0, 3 << 3}};
  // The array is left uninitialised, so whatever the checks below read has to come from BuildIbft.
  std::array<uint8_t, iscsi::kIbftSize> table;
  ASSERT_EQ(iscsi::BuildIbft(Input(attempts), table), 1u);

  EXPECT_EQ(std::string(reinterpret_cast<char*>(table.data()), 4), "iBFT");
  // An ACPI checksum makes all bytes add up to 0 modulo 256, and the uint8_t sum wraps at just
  // that point. The sum runs over the whole array, so stray bytes behind the last string would
  // show up too.
  uint8_t sum = 0;
  for (const uint8_t byte : table) sum = static_cast<uint8_t>(sum + byte);
  EXPECT_EQ(sum, 0);
  // The control structure has 10 fixed bytes and then a pair of 2-byte offsets, NIC and target,
  // for each attempt. It keeps room for two pairs even when one attempt is listed: 10 + 2 * 4 =
  // 18.
  EXPECT_EQ(Le16(table, 48 + 2), 18);
  // Structures start on 8-byte boundaries: the control structure ends at 48 + 18 = 66, so the
  // initiator follows at 72. Its 74 bytes end at 146, which puts the NIC at 152, and the NIC's 102
  // bytes end at 254, which puts the target at 256.
  EXPECT_EQ(Le16(table, 48 + 8), 72);
  EXPECT_EQ(Le16(table, 48 + 10), 152);
  EXPECT_EQ(Le16(table, 48 + 12), 256);
  // The first byte of a structure is its kind: 2 for the initiator, 3 for a NIC, 4 for a target.
  EXPECT_EQ(table[72], 2);
  EXPECT_EQ(table[152], 3);
  EXPECT_EQ(table[152 + 5], 7);
  EXPECT_EQ(table[256], 4);
  // Target flags: 1 for a valid block plus 2 for boot selected.
  EXPECT_EQ(table[256 + 5], 3);

  // Address fields are 16 bytes wide, so an IPv4 address is written in its IPv4-mapped IPv6 form,
  // ::ffff:10.0.2.15.
  const uint8_t mapped[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 2, 15};
  EXPECT_EQ(std::memcmp(&table[152 + 6], mapped, 16), 0);
  EXPECT_EQ(table[152 + 22], 24);
  // The PCI location packs bus, device and function as bus << 8 | device << 3 | function, so 3 <<
  // 3 is device 3, function 0 on bus 0.
  EXPECT_EQ(Le16(table, 152 + 96), 3 << 3);
  EXPECT_EQ(Le16(table, 256 + 22), 3260);
  // Strings lie outside the structures. The target holds a length and an offset counted from the
  // start of the table, so the text is read by length and not up to a terminator.
  const uint16_t name_length = Le16(table, 256 + 34);
  const uint16_t name_offset = Le16(table, 256 + 36);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&table[name_offset]), name_length),
            "iqn.2026-12.test:disk");
  EXPECT_EQ(Le16(table, 256 + 38), 0);  // no CHAP
}

TEST(Ibft, ThreeAttemptsWidenTheControlStructure) {
  const IscsiAttemptRecord records[] = {LoggedInAttempt(1), LoggedInAttempt(2), LoggedInAttempt(3)};
  const iscsi::IbftAttempt attempts[] = {
      {&records[0], {}, 0, 0}, {&records[1], {}, 0, 0}, {&records[2], {}, 0, 0}};
  std::array<uint8_t, iscsi::kIbftSize> table;
  ASSERT_EQ(iscsi::BuildIbft(Input(attempts), table), 3u);
  // Three pairs need 10 + 3 * 4 = 22 bytes. The structure then ends at 70, which still rounds up
  // to 72, so the initiator stays where it was with one attempt.
  EXPECT_EQ(Le16(table, 48 + 2), 22);
  EXPECT_EQ(Le16(table, 48 + 8), 72);
  // Offsets alternate NIC, target, NIC, target from byte 10 on, so the second NIC is at 14 and the
  // second target at 16.
  const size_t second_nic = Le16(table, 48 + 14);
  EXPECT_EQ(table[second_nic + 4], 1);
  // Flags 5 are valid and global without the boot selected bit, which only the first attempt's
  // pair carries; the second target likewise has 1 where the first had 3.
  EXPECT_EQ(table[second_nic + 5], 5);
  EXPECT_EQ(table[Le16(table, 48 + 16) + 5], 1);
}

TEST(Ibft, AutoconfigureResolvedToIpv6IsWrittenAsIpv6) {
  IscsiAttemptRecord record = LoggedInAttempt(1);
  record.IpMode = iscsi::IpMode::kAutoconfigure;
  // IpMode alone does not tell the address family here. The resolution does, and with this value
  // the builder must take all 16 address bytes as they are instead of mapping the first four.
  record.AutoConfigureResolution = 4;
  record.PrefixLength = 64;
  const uint8_t local[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15};
  std::memcpy(record.LocalAddress, local, 16);
  const iscsi::IbftAttempt attempts[] = {{&record, {}, 0, 0}};
  std::array<uint8_t, iscsi::kIbftSize> table;
  ASSERT_EQ(iscsi::BuildIbft(Input(attempts), table), 1u);
  EXPECT_EQ(std::memcmp(&table[152 + 6], local, 16), 0);
  EXPECT_EQ(table[152 + 22], 64);
}

TEST(Ibft, OnlyLoggedInAttemptsAreListedAndLongStringsNeverMeetTheStructures) {
  std::vector<IscsiAttemptRecord> records;
  for (uint8_t index = 1; index <= 8; ++index) {
    IscsiAttemptRecord record = LoggedInAttempt(index);
    record.AuthenticationType = iscsi::AuthenticationType::kChap;
    record.ChapType = iscsi::ChapType::kMutual;
    // The three texts of an attempt take 223 + 126 + 126 = 475 bytes before any terminators, so
    // the table runs out of room before it runs out of attempts.
    EXPECT_TRUE(iscsi::SetFieldText(record.TargetName, std::string(223, 't')).has_value());
    EXPECT_TRUE(iscsi::SetFieldText(record.ChapName, std::string(126, 'n')).has_value());
    EXPECT_TRUE(iscsi::SetFieldText(record.ReverseChapName, std::string(126, 'r')).has_value());
    records.push_back(record);
  }
  // One attempt without a boot path leaves seven that may be listed. A result below 7 therefore
  // means that the builder stopped for lack of space and still returned a usable table, not an
  // error.
  records[1].ValidBootPath = 0;
  std::vector<iscsi::IbftAttempt> attempts;
  attempts.reserve(std::size(records));
  // The entries point into the records vector, so it must not grow from here on. Later changes to
  // the records are seen through the same entries.
  for (const IscsiAttemptRecord& record : records) attempts.push_back({&record, {}, 0, 0});

  std::array<uint8_t, iscsi::kIbftSize> table;
  const auto listed = iscsi::BuildIbft(Input(attempts), table);
  ASSERT_TRUE(listed.has_value());
  EXPECT_GE(*listed, 1u);
  EXPECT_LT(*listed, 7u);
  // The length follows the attempts really listed, with two pairs as the minimum: one listed gives
  // 18, three give 22.
  EXPECT_EQ(Le16(table, 48 + 2), 10 + 4 * std::max<size_t>(*listed, 2));
  // The last target structure ends below every string.
  const size_t last_target = Le16(table, 48 + 10 + 4 * (*listed - 1) + 2);
  size_t lowest_string = iscsi::kIbftSize;
  for (size_t position = 0; position < *listed; ++position) {
    const size_t target = Le16(table, 48 + 10 + 4 * position + 2);
    // The five string offsets of a target lie 4 bytes apart, each behind its length: target name,
    // CHAP name, CHAP secret, reverse CHAP name and reverse CHAP secret. An offset of 0 in any of
    // them would pull the minimum to 0 and fail the check below.
    for (size_t field = 36; field <= 52; field += 4) {
      lowest_string = std::min<size_t>(lowest_string, Le16(table, target + field));
    }
  }
  EXPECT_LE(last_target + 54, lowest_string);

  records[0].Mode = iscsi::AttemptMode::kDisabled;
  for (IscsiAttemptRecord& record : records) record.ValidBootPath = 0;
  // With no attempt left to list, the builder reports EFI_NOT_FOUND instead of producing a table
  // without targets.
  EXPECT_EQ(iscsi::BuildIbft(Input(attempts), table).error(), EFI_NOT_FOUND);
}

TEST(Ibft, TheBootAttemptComesFirstThenTheOrderAndAMultipathAttemptNeedNotHaveLoggedIn) {
  // Multipath over two adapters: attempt 3 holds the boot path; attempt 1, on the adapter that
  // left it, never logged in, yet its flag lists it; attempt 2 has none. Attempt 3 was loaded by
  // both bindings of its adapter.
  std::vector<IscsiAttemptRecord> records;
  // Index 3 occurs twice, giving two separate records of the same attempt.
  for (const uint8_t index : {1, 2, 3, 3}) {
    IscsiAttemptRecord record = LoggedInAttempt(index);
    record.Mode = iscsi::AttemptMode::kMultipath;
    records.push_back(record);
  }
  records[1].ValidBootPath = 0;
  const std::array<uint8_t, 6> first_nic = {0x52, 0x54, 0, 0x12, 0x34, 0x56};
  const std::array<uint8_t, 6> second_nic = {0x52, 0x54, 0, 0x12, 0x34, 0x57};
  const std::vector<iscsi::IbftAttempt> loaded = {{&records[0], first_nic, 0, 0x10},
                                                  {&records[1], first_nic, 0, 0x10},
                                                  {&records[2], second_nic, 0, 0x18},
                                                  {&records[3], second_nic, 0, 0x18}};
  const uint8_t order[] = {2, 1, 3};
  // Boot attempt 3 goes first. The order 2, 1, 3 then drops 2, which has no boot path flag, adds
  // 1, and skips 3 as already placed, which leaves 3, 1.
  auto ordered = iscsi::IbftOrder(loaded, 3, ByteView(order, sizeof(order)));
  ASSERT_TRUE(ordered.has_value());
  ASSERT_EQ(ordered->size(), 2u);
  // Comparing addresses tells the two loaded copies of attempt 3 apart: the first one loaded is
  // kept.
  EXPECT_EQ((*ordered)[0].record, &records[2]);
  EXPECT_EQ((*ordered)[1].record, &records[0]);

  std::array<uint8_t, iscsi::kIbftSize> table;
  // The span borrows the vector inside ordered, so the table has to be built before ordered is
  // assigned again below.
  iscsi::IbftInput input = Input(std::span<const iscsi::IbftAttempt>(ordered->data(), 2));
  input.multipath = true;
  ASSERT_EQ(iscsi::BuildIbft(input, table), 2u);
  // NIC 0 is the boot adapter's, NIC 1 the other's, each at its own PCI location.
  const size_t nic0 = Le16(table, 48 + 10), nic1 = Le16(table, 48 + 14);
  EXPECT_EQ(table[nic0 + 5], 7);  // valid, boot selected, global
  EXPECT_EQ(table[nic1 + 5], 5);
  // The MAC address takes bytes 90 to 95 of a NIC structure, and its last byte is the one in which
  // the two adapters differ.
  EXPECT_EQ(table[nic0 + 95], 0x57);
  EXPECT_EQ(table[nic1 + 95], 0x56);
  EXPECT_EQ(Le16(table, nic0 + 96), 0x18);
  EXPECT_EQ(Le16(table, nic1 + 96), 0x10);

  // Without a boot path the order alone decides.
  ordered = iscsi::IbftOrder(loaded, 0, ByteView(order, sizeof(order)));
  ASSERT_TRUE(ordered.has_value());
  ASSERT_EQ(ordered->size(), 2u);
  // Boot attempt 0 matches no record. Attempt 2 is dropped again for its missing flag, so attempt
  // 1 now leads.
  EXPECT_EQ((*ordered)[0].record, &records[0]);
}

}  // namespace
