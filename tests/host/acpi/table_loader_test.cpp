// The table-loader script as QEMU writes it: place the files, link them, checksum them.
#include "platform/acpi/table_loader.h"

#include <gtest/gtest.h>

#include "tests/host/acpi/loader_host.h"

namespace {

// Builds loader scripts out of 128-byte commands and runs them over three small files in the fake
// host. Command lays out one entry, a builder for each command type fixes the field offsets, and
// Script joins the entries in the order they are to run. One test follows the patched pointers and
// checksums of a whole script; the other adds one bad command to a good start and expects the run
// to fail with EFI_PROTOCOL_ERROR.
std::vector<uint8_t> Command(
    uint32_t type, std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> fields) {
  std::vector<uint8_t> command(128, 0);
  std::memcpy(command.data(), &type, 4);
  // Field offsets leave out the type word, so a second name at 56 lands at byte 60. A field has to
  // end by offset 124 to stay inside the command.
  for (const auto& [offset, bytes] : fields)
    std::memcpy(command.data() + 4 + offset, bytes.data(), bytes.size());
  return command;
}
// Keeps the terminating zero, which the loader needs to find inside the 56-byte name field.
std::vector<uint8_t> Name(const char* name) {
  return std::vector<uint8_t>(name, name + std::strlen(name) + 1);
}
// Copies the value in host byte order, so the result is little-endian only on a little-endian
// host.
template <typename T>
std::vector<uint8_t> Le(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

std::vector<uint8_t> Allocate(const char* file, uint32_t alignment, uint8_t zone) {
  return Command(1, {{0, Name(file)}, {56, Le(alignment)}, {60, {zone}}});
}
// The first file is the one patched, at the given offset; the second supplies the address that is
// added to the value already there.
std::vector<uint8_t> AddPointer(const char* to, const char* from, uint32_t offset, uint8_t size) {
  return Command(2, {{0, Name(to)}, {56, Name(from)}, {112, Le(offset)}, {116, {size}}});
}
// The result is the offset of the checksum byte in the file, and it lies inside the summed range
// in the good script.
std::vector<uint8_t> AddChecksum(const char* file, uint32_t result, uint32_t start,
                                 uint32_t length) {
  return Command(3, {{0, Name(file)}, {56, Le(result)}, {60, Le(start)}, {64, Le(length)}});
}
// Unlike AddPointer, this sends the address to a file through the host's WriteFile, with
// from_offset added to the start of the source blob.
std::vector<uint8_t> WritePointer(const char* to, const char* from, uint32_t to_offset,
                                  uint32_t from_offset, uint8_t size) {
  return Command(4, {{0, Name(to)},
                     {56, Name(from)},
                     {112, Le(to_offset)},
                     {116, Le(from_offset)},
                     {120, {size}}});
}

std::vector<uint8_t> Script(std::initializer_list<std::vector<uint8_t>> commands) {
  std::vector<uint8_t> script;
  for (const auto& command : commands) script.insert(script.end(), command.begin(), command.end());
  return script;
}

struct TablesFixture {
  FakeLoaderHost host;
  TablesFixture() {
    // "rsdp" holds at offset 16 the offset of the RSDT inside "tables"; the RSDT at 40 holds at
    // 36 the offset of a table at 0.
    std::vector<uint8_t> rsdp(20, 0), tables(80, 0);
    std::memcpy(rsdp.data(), "RSD PTR ", 8);
    rsdp[16] = 40;
    std::memcpy(tables.data(), "SSDT", 4);
    // Byte 4 begins the length in an ACPI table header. Both tables claim 40 bytes and so fill the
    // 80-byte file back to back.
    tables[4] = 40;
    std::memcpy(tables.data() + 40, "RSDT", 4);
    tables[44] = 40;
    // A stored offset of 0 still has to be linked: it must become the address of the tables blob
    // itself.
    tables[76] = 0;
    host.files["etc/acpi/rsdp"] = rsdp;
    host.files["etc/acpi/tables"] = tables;
    host.files["etc/vmgenid_guid"] = std::vector<uint8_t>(16, 0xAB);
  }
  std::vector<uint8_t> GoodScript() {
    // Files are allocated before commands that name them, and checksums follow the pointers
    // because linking changes summed bytes: the pointer at 16 lies in range 0 to 19, the one at 76
    // in range 40 to 79. Checksum byte 49 is byte 9 of the RSDT at 40.
    return Script({Allocate("etc/acpi/rsdp", 16, 2), Allocate("etc/acpi/tables", 64, 1),
                   AddPointer("etc/acpi/rsdp", "etc/acpi/tables", 16, 4),
                   AddPointer("etc/acpi/tables", "etc/acpi/tables", 76, 4),
                   AddChecksum("etc/acpi/rsdp", 8, 0, 20),
                   AddChecksum("etc/acpi/tables", 49, 40, 40),
                   Allocate("etc/vmgenid_guid", 4096, 1),
                   WritePointer("etc/vmgenid_addr", "etc/vmgenid_guid", 0, 8, 8)});
  }
};

// Adds modulo 256; an ACPI structure is valid when its bytes, checksum included, sum to zero.
uint8_t Sum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

TEST(TableLoader, PlacesLinksAndChecksumsTheTables) {
  TablesFixture fixture;
  const auto script = fixture.GoodScript();
  auto blobs = acpi::RunTableLoader(ByteView(script.data(), script.size()), fixture.host);
  ASSERT_TRUE(blobs.has_value());
  ASSERT_EQ(blobs->size(), 3u);
  // Blobs are expected in the order of their Allocate commands, so index 2 is the GUID file.
  const acpi::Blob& rsdp = (*blobs)[0];
  const acpi::Blob& tables = (*blobs)[1];
  EXPECT_EQ(rsdp.address % 16, 0u);
  EXPECT_EQ(tables.address % 64, 0u);
  uint32_t rsdt = 0, entry = 0;
  std::memcpy(&rsdt, fixture.host.Pointer(rsdp.address) + 16, 4);
  std::memcpy(&entry, fixture.host.Pointer(tables.address) + 76, 4);
  EXPECT_EQ(rsdt, tables.address + 40);
  EXPECT_EQ(entry, tables.address);
  EXPECT_EQ(Sum(fixture.host.Pointer(rsdp.address), 20), 0);
  EXPECT_EQ(Sum(fixture.host.Pointer(tables.address) + 40, 40), 0);
  const auto& [offset, bytes] = fixture.host.written.at("etc/vmgenid_addr");
  uint64_t written = 0;
  std::memcpy(&written, bytes.data(), 8);
  // The 8 is the source offset given to WritePointer, so the address written points into the blob
  // and not at its start.
  EXPECT_EQ(written, (*blobs)[2].address + 8);
}

TEST(TableLoader, RefusesCommandsThatReachOutsideTheirFiles) {
  const std::vector<std::vector<uint8_t>> bad_commands = {
      AddPointer("etc/acpi/rsdp", "etc/acpi/tables", 17, 4),  // runs off the 20-byte file
      AddPointer("etc/acpi/rsdp", "etc/acpi/tables", 0, 3),   // no such pointer size
      AddPointer("etc/acpi/rsdp", "etc/none", 0, 4),          // source never allocated
      AddChecksum("etc/acpi/tables", 80, 0, 1),               // result outside
      AddChecksum("etc/acpi/tables", 0, 70, 20),              // range outside
      Allocate("etc/acpi/rsdp", 16, 2),                       // allocated twice
      Allocate("etc/acpi/other", 3, 1),                       // alignment not a power of two
      WritePointer("etc/x", "etc/acpi/rsdp", 0, 20, 8),       // source offset outside
  };
  for (size_t i = 0; i < bad_commands.size(); ++i) {
    // A new fixture for each case keeps blobs placed by one run from affecting the next.
    TablesFixture fixture;
    // The file must exist, so that the alignment of 3 is what gets refused and not a missing file.
    fixture.host.files["etc/acpi/other"] = {1};
    const auto script = Script(
        {Allocate("etc/acpi/rsdp", 16, 2), Allocate("etc/acpi/tables", 64, 1), bad_commands[i]});
    EXPECT_EQ(acpi::RunTableLoader(ByteView(script.data(), script.size()), fixture.host).error(),
              EFI_PROTOCOL_ERROR)
        << "command " << i;
  }
  // A name without its terminator inside the field.
  TablesFixture fixture;
  std::vector<uint8_t> unterminated = Allocate("etc/acpi/rsdp", 16, 2);
  // Covers bytes 4 to 59, the whole name field, and leaves the alignment at byte 60 intact.
  std::memset(unterminated.data() + 4, 'x', 56);
  EXPECT_EQ(acpi::RunTableLoader(ByteView(unterminated.data(), unterminated.size()), fixture.host)
                .error(),
            EFI_PROTOCOL_ERROR);
}

}  // namespace
