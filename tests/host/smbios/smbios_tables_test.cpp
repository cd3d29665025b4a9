// QEMU's SMBIOS structures, completed and given entry points.
#include "platform/smbios/smbios_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/support/smbios_structure.h"

namespace {

const smbios::FirmwareIdentity kFirmware = {"Zera", "1.0", "12/28/2026"};

uint8_t Sum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

TEST(SmbiosTables, AddsBiosInformationWhenQemuGivesNone) {
  std::vector<uint8_t> qemu = SmbiosStructure(1, 0x100, {1, 2, 3, 4}, {"QEMU", "Standard PC"});
  const auto processor = SmbiosStructure(4, 0x400, std::vector<uint8_t>(20, 0), {});
  qemu.insert(qemu.end(), processor.begin(), processor.end());
  const auto end = SmbiosStructure(127, 0x7F00, {}, {});
  qemu.insert(qemu.end(), end.begin(), end.end());
  auto tables = smbios::BuildTables({}, ByteView(qemu.data(), qemu.size()), kFirmware);
  ASSERT_TRUE(tables.has_value());
  const ByteView out = tables->structures.View();
  EXPECT_EQ(out[0], 0);  // BIOS information first
  EXPECT_NE(std::string(reinterpret_cast<const char*>(out.data()) + 24, 4), "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + out[1]), "Zera");
  EXPECT_EQ(tables->structure_count, 4);
  // Every structure walks to the end-of-table one.
  size_t at = 0, walked = 0;
  while (out[at] != 127) {
    at += *smbios::StructureLength(out.subspan(at));
    ++walked;
  }
  EXPECT_EQ(walked, 3u);
  const Buffer entry = smbios::Entry64(*tables, 0x7F000000);
  EXPECT_EQ(std::memcmp(entry.data(), "_SM3_", 5), 0);
  EXPECT_EQ(Sum(entry.data(), entry.size()), 0);
  auto legacy = smbios::Entry32(*tables, 0x7F000000);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(Sum(legacy->data(), 0x10), 0);
  EXPECT_EQ(Sum(legacy->data() + 0x10, legacy->size() - 0x10), 0);
  EXPECT_FALSE(smbios::Entry32(*tables, 0x100000000ull).has_value());
}

TEST(SmbiosTables, KeepsQemusOwnBiosInformationAndRefusesBrokenStructures) {
  const auto bios = SmbiosStructure(0, 0, std::vector<uint8_t>(14, 0), {"SeaVendor"});
  auto tables = smbios::BuildTables({}, ByteView(bios.data(), bios.size()), kFirmware);
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(tables->structure_count, 2);
  std::vector<uint8_t> cut = SmbiosStructure(1, 1, {1, 2}, {"no end"});
  cut.pop_back();
  cut.pop_back();
  EXPECT_FALSE(smbios::BuildTables({}, ByteView(cut.data(), cut.size()), kFirmware).has_value());
  const std::vector<uint8_t> short_length = {1, 2, 0, 0, 0, 0};
  EXPECT_FALSE(
      smbios::BuildTables({}, ByteView(short_length.data(), short_length.size()), kFirmware)
          .has_value());
}

}  // namespace
