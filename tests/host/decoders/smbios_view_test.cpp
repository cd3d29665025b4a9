// The passes of smbiosview over a 2.x and a 3.0 table: entry points, the query, the statistics
// and the structures shown, and the ends of a pass.
#include "shell/diagnostics/decode/smbios_view.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/smbios/smbios_tables.h"
#include "tests/host/decoders/smbios_builder.h"
#include "tests/host/decoders/text_capture.h"
#include "uefi/smbios.h"

namespace {

constexpr uint64_t kTableAddress = 0x9000;

Bytes Table() {
  Bytes table;
  for (const Bytes& structure : {
           Structure(0, {1, 2, 0, 0xE8, 3, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0},
                     {"Zera", "1.0", "12/28/2026"}, 0x0000),
           Structure(17, {}, {}, 0x1100),
           Structure(17, {}, {}, 0x1101),
           Structure(127, {}, {}, 0xFEFF),
       }) {
    table.insert(table.end(), structure.begin(), structure.end());
  }
  return table;
}

Bytes EntryPoint32(const Bytes& table, uint16_t count) {
  smbios::EntryPoint32Layout ep{};
  std::memcpy(ep.Anchor, "_SM_", 4);
  ep.Checksum = 0x5A;
  ep.Length = 0x1F;
  ep.MajorVersion = 2;
  ep.MinorVersion = 8;
  ep.MaxStructureSize = 40;
  std::memcpy(ep.IntermediateAnchor, "_DMI_", 5);
  ep.TableLength = static_cast<uint16_t>(table.size());
  ep.TableAddress = kTableAddress;
  ep.NumberOfStructures = count;
  ep.BcdRevision = 0x28;
  Bytes bytes(sizeof(ep));
  std::memcpy(bytes.data(), &ep, sizeof(ep));
  return bytes;
}

Bytes EntryPoint64(uint32_t maximum_size) {
  smbios::EntryPoint64Layout ep{};
  std::memcpy(ep.Anchor, "_SM3_", 5);
  ep.Length = 0x18;
  ep.MajorVersion = 3;
  ep.MinorVersion = 2;
  ep.Revision = 1;
  ep.TableMaximumSize = maximum_size;
  ep.TableAddress = kTableAddress;
  Bytes bytes(sizeof(ep));
  std::memcpy(bytes.data(), &ep, sizeof(ep));
  return bytes;
}

struct Pass {
  FakeMemory memory;
  TextCapture out;
  Result<> result;
};

Pass Run2(const decode::SmbiosQuery& query, uint16_t count = 4) {
  Pass pass;
  const Bytes table = Table();
  pass.memory.Place(kTableAddress, table);
  pass.result = decode::ShowSmbios2Table(pass.out, pass.memory, EntryPoint32(table, count), query);
  return pass;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(SmbiosView, StatisticsListEveryStructureWithItsOffset) {
  decode::SmbiosQuery query;
  query.statistics = true;
  Pass pass = Run2(query, 5);
  ASSERT_TRUE(pass.result.has_value());
  const std::string text = pass.out.Narrow();
  EXPECT_EQ(text.rfind("\r\n============================================================\r\n"
                       "%HSMBIOS Entry Point Structure:%N\r\n"
                       "Anchor String:        _SM_\r\n"
                       "EPS Checksum:         0x5A\r\n"
                       "Entry Point Len:      31\r\n"
                       "Version:              2.8\r\n"
                       "Number of Structures: 5\r\n"
                       "Max Struct size:      40\r\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("Entry Point revision: 0x0\r\n"
                      "SMBIOS BCD Revision:  0x28\r\n"
                      "Inter Anchor:         _DMI_\r\n"
                      "Inter Checksum:       0x0\r\n"
                      "Formatted Area:  \r\n"
                      "  00000000: 00 00 00 00 00                                   *.....*\r\n"
                      "\r\n"
                      "============================================================\r\n"
                      "Index=0001   Type=000   Handle=0x0000   Offset=0x0000   Length=0x0028\r\n"
                      "Index=0002   Type=017   Handle=0x1100   Offset=0x0028   Length=0x0006\r\n"
                      "Index=0003   Type=017   Handle=0x1101   Offset=0x002E   Length=0x0006\r\n"
                      "Index=0004   Type=127   Handle=0xFEFF   Offset=0x0034   Length=0x0006\r\n"
                      "Index=0000   Type=000   Handle=0x0000   Offset=0x0000   Length=0x0000\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Query Structure"), std::string::npos);
}

TEST(SmbiosView, StructuresAreShownByTypeOrByHandle) {
  decode::SmbiosQuery all;
  Pass every = Run2(all);
  const std::string text = every.out.Narrow();
  EXPECT_NE(text.find("=========================================================\r\n"
                      "Query Structure, conditions are:\r\n"
                      "QueryType   = Random \r\n"
                      "QueryHandle = Random\r\n"
                      "ShowType    = SHOW_DETAIL\r\n\r\n"
                      "\r\n=========================================================\r\n"
                      "Type=0, Handle=0x0\r\nDump Structure as:\r\n"
                      "Index=0,Length=0x28,Addr=0x9000\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Structure Type: BIOS Information \r\n"), std::string::npos);
  EXPECT_NE(text.find("Vendor: Zera\r\nBiosVersion: 1.0\r\nBiosSegment: 0xE800\r\n"
                      "BiosReleaseDate: 12/28/2026\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Occurrences(text, "Dump Structure as:"), 4u);
  EXPECT_TRUE(EndsWith(text,
                       "the End-of-table!\r\n\r\n\r\n"
                       "=========================================================\r\n"));

  decode::SmbiosQuery memory_devices;
  memory_devices.type = 17;
  memory_devices.level = decode::DisplayLevel::kAll;
  const std::string typed = Run2(memory_devices).out.Narrow();
  EXPECT_NE(typed.find("QueryType   = 17\r\nQueryHandle = Random\r\nShowType    = SHOW_ALL\r\n"),
            std::string::npos);
  EXPECT_EQ(Occurrences(typed, "Dump Structure as:"), 2u);
  // The index counts every structure walked, shown or not.
  EXPECT_NE(typed.find("Type=17, Handle=0x1100\r\nDump Structure as:\r\nIndex=1,"),
            std::string::npos);
  EXPECT_NE(typed.find("Type=17, Handle=0x1101\r\nDump Structure as:\r\nIndex=2,"),
            std::string::npos);

  decode::SmbiosQuery one;
  one.by_handle = true;
  one.handle = 0x1101;
  const std::string by_handle = Run2(one).out.Narrow();
  EXPECT_NE(by_handle.find("QueryHandle = 0x1101\r\n"), std::string::npos);
  EXPECT_EQ(Occurrences(by_handle, "Dump Structure as:"), 1u);
  EXPECT_NE(by_handle.find("Type=17, Handle=0x1101\r\nDump Structure as:\r\nIndex=0,"),
            std::string::npos);

  one.handle = 0x4444;
  const std::string unknown = Run2(one).out.Narrow();
  EXPECT_EQ(Occurrences(unknown, "Dump Structure as:"), 0u);
  EXPECT_TRUE(EndsWith(unknown,
                       "ShowType    = SHOW_DETAIL\r\n\r\n\r\n"
                       "=========================================================\r\n"));
}

TEST(SmbiosView, APassEndsTheCommandWhenItCannotGoOn) {
  // A damaged anchor.
  Pass damaged;
  const Bytes table = Table();
  damaged.memory.Place(kTableAddress, table);
  Bytes entry = EntryPoint32(table, 4);
  entry[0] = 'X';
  EXPECT_EQ(decode::ShowSmbios2Table(damaged.out, damaged.memory, entry, {}).error(),
            EFI_NOT_FOUND);
  EXPECT_EQ(damaged.out.Narrow(), "SmbiosView: SMBIOS table damaged\r\n");

  // Ctrl-C between two structures.
  Pass stopped;
  stopped.memory.Place(kTableAddress, table);
  stopped.out.BreakAfterPolls(1);
  EXPECT_EQ(
      decode::ShowSmbios2Table(stopped.out, stopped.memory, EntryPoint32(table, 4), {}).error(),
      EFI_NOT_FOUND);
  EXPECT_EQ(Occurrences(stopped.out.Narrow(), "Dump Structure as:"), 2u);
}

TEST(SmbiosView, A30TableIsMeasuredUpToItsEndStructure) {
  const Bytes table = Table();  // 0x3A bytes; its end structure's header ends at 0x38
  struct Case {
    uint32_t maximum_size;
    bool shown;
  } cases[] = {{0x3A, true}, {0x38, true}, {0x37, false}, {0x20, false}};
  for (const auto& test : cases) {
    FakeMemory memory;
    memory.Place(kTableAddress, table);
    TextCapture out;
    decode::SmbiosQuery query;
    query.statistics = true;
    auto result = decode::ShowSmbios3Table(out, memory, EntryPoint64(test.maximum_size), query);
    EXPECT_EQ(result.has_value(), test.shown) << test.maximum_size;
    if (!test.shown) {
      EXPECT_EQ(out.Narrow(), "") << test.maximum_size;
      continue;
    }
    const std::string text = out.Narrow();
    EXPECT_NE(text.find("%HSMBIOS 3.0 (64-bit) Entry Point Structure:%N\r\n"
                        "Anchor String:        _SM3_\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Version:              3.2\r\nSMBIOS Docrev:        0x0\r\n"),
              std::string::npos);
    // Four structures counted by the walk, the end structure included.
    EXPECT_NE(text.find("Index=0004   Type=127"), std::string::npos) << text;
    EXPECT_EQ(text.find("Index=0005"), std::string::npos);
  }
  const Bytes damaged = EntryPoint64(0x3A);
  FakeMemory memory;
  memory.Place(kTableAddress, table);
  TextCapture out;
  Bytes wrong = damaged;
  wrong[4] = '4';
  EXPECT_FALSE(decode::ShowSmbios3Table(out, memory, wrong, {}).has_value());
  EXPECT_EQ(out.Narrow(), "SmbiosView: SMBIOS table damaged\r\n");
}

// What the platform publishes from QEMU's structures, the viewer reads back through both entry
// points: every structure is found, walked and decoded.
TEST(SmbiosView, ReadsBackTheTablesThePlatformPublishes) {
  Bytes qemu;
  for (const Bytes& structure : {
           Structure(1,
                     {1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 6, 0, 0},
                     {"QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2"}, 0x100),
           Structure(3, {1, 0x01, 2, 0, 0, 3, 3, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     {"QEMU", "pc-q35-7.2"}, 0x300),
           Structure(4,
                     {1, 3,    0xFE, 2,    0x63, 6,    0x0A, 0,    0xFF, 0xFB, 0x8B, 0x07, 3,    0,
                      0, 0xD0, 0x07, 0xD0, 0x07, 0x41, 1,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                      0, 0,    1,    1,    1,    0x02, 0,    0x01, 0x01, 0,    0,    0,    0},
                     {"CPU 0", "QEMU", "pc-q35-7.2"}, 0x400),
           Structure(16, {1, 3, 6, 0, 0, 4, 0, 0xFE, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {},
                     0x1000),
           Structure(32, {0, 0, 0, 0, 0, 0, 0}, {}, 0x2000),
           Structure(127, {}, {}, 0x7F00),
       }) {
    qemu.insert(qemu.end(), structure.begin(), structure.end());
  }
  const smbios::FirmwareIdentity firmware = {"Zera", "1.0", "12/28/2026"};
  Bytes anchor(0x18);
  std::memcpy(anchor.data(), "_SM3_", 5);
  anchor[7] = 3;
  anchor[8] = 0;
  auto tables = smbios::BuildTables(anchor, qemu, firmware);
  ASSERT_TRUE(tables.has_value());
  const Bytes published(tables->structures.View().begin(), tables->structures.View().end());
  const Buffer entry64 = smbios::Entry64(*tables, kTableAddress);
  auto entry32 = smbios::Entry32(*tables, kTableAddress);
  ASSERT_TRUE(entry32.has_value());

  FakeMemory memory;
  memory.Place(kTableAddress, published);
  for (int pass = 0; pass < 2; ++pass) {
    TextCapture out;
    auto shown = pass == 0 ? decode::ShowSmbios2Table(out, memory, entry32->View(), {})
                           : decode::ShowSmbios3Table(out, memory, entry64.View(), {});
    ASSERT_TRUE(shown.has_value()) << pass;
    const std::string text = out.Narrow();
    EXPECT_EQ(Occurrences(text, "Dump Structure as:"), 7u) << pass;
    EXPECT_NE(text.find("Structure Type: BIOS Information \r\n"), std::string::npos);
    EXPECT_NE(text.find("Vendor: Zera\r\nBiosVersion: 1.0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ProductName: Standard PC (Q35 + ICH9, 2009)\r\n"), std::string::npos);
    EXPECT_NE(text.find("System Enclosure or Chassis Types:  Other\r\n"), std::string::npos);
    EXPECT_NE(text.find("Processor Family: Undefined processor family and type\r\n"),
              std::string::npos)
        << "family 0xFE asks for the second family field, which holds 0x0001";
    EXPECT_NE(text.find("Physical Memory Array Error Correction Types:   Multi-bit ECC\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("System Boot Status:  No errors detected"), std::string::npos);
    EXPECT_NE(text.find("This structure indicates the End-of-table!\r\n"), std::string::npos);
  }
}

}  // namespace
