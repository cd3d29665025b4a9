// The published ACPI tables: what the XSDT lists, what the FADT points at, and every checksum.
#include "platform/acpi/acpi_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

// Supplies table memory from the heap and checks the bytes that acpi::Tables builds in it, without
// a DXE core. The live set holds the blocks not yet released, which lets a test compare counts
// around a failed install, and the fail flag makes allocation return null on demand. Each test
// declares the memory before the tables, so it outlives them, and its destructor frees what is
// left.
class HeapTableMemory final : public acpi::TableMemory {
 public:
  uint8_t* Allocate(size_t size, bool) override {
    if (fail) return nullptr;
    auto* block = new uint8_t[size];
    live.insert(block);
    return block;
  }
  void Release(uint8_t* block, size_t) override {
    live.erase(block);
    delete[] block;
  }
  ~HeapTableMemory() {
    for (uint8_t* block : live) delete[] block;
  }
  std::set<uint8_t*> live;
  bool fail = false;
};

std::vector<uint8_t> Table(const char* signature, uint32_t length) {
  std::vector<uint8_t> table(length, 0);
  std::memcpy(table.data(), signature, 4);
  std::memcpy(table.data() + 4, &length, 4);
  return table;
}

// Adds modulo 256; an ACPI structure is valid when all its bytes, checksum included, sum to 0.
uint8_t Sum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

std::vector<uint64_t> XsdtEntries(const uint8_t* rsdp) {
  uint64_t xsdt_address;
  std::memcpy(&xsdt_address, rsdp + 24, 8);
  const auto* xsdt = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(xsdt_address));
  uint32_t length;
  std::memcpy(&length, xsdt + 4, 4);
  EXPECT_EQ(Sum(xsdt, length), 0);
  std::vector<uint64_t> entries((length - 36) / 8);
  std::memcpy(entries.data(), xsdt + 36, entries.size() * 8);
  return entries;
}

TEST(AcpiTables, TheFadtLinksFacsAndDsdtAndTheXsdtListsTheRest) {
  HeapTableMemory memory;
  acpi::Tables tables(memory);
  // The temporary vector is gone after this statement, so the later Find calls depend on Install
  // having copied the bytes.
  ASSERT_TRUE(tables.Install(ByteView(Table("FACS", 64).data(), 64)).has_value());
  ASSERT_TRUE(tables.Install(ByteView(Table("DSDT", 100).data(), 100)).has_value());
  const auto fadt = Table("FACP", 276);
  ASSERT_TRUE(tables.Install(ByteView(fadt.data(), fadt.size())).has_value());
  const auto ssdt = Table("SSDT", 50);
  auto ssdt_key = tables.Install(ByteView(ssdt.data(), ssdt.size()));
  ASSERT_TRUE(ssdt_key.has_value());

  const uint8_t* rsdp = tables.Rsdp();
  ASSERT_NE(rsdp, nullptr);
  EXPECT_EQ(std::memcmp(rsdp, "RSD PTR ", 8), 0);
  EXPECT_EQ(Sum(rsdp, 20), 0);
  // The first 20 bytes have a checksum of their own, and the extended one covers all 36, so both
  // sums must be 0.
  EXPECT_EQ(Sum(rsdp, 36), 0);
  const auto entries = XsdtEntries(rsdp);
  // Four tables were installed, but the FACS and DSDT are reached through the FADT's 64-bit fields
  // at 132 and 140.
  ASSERT_EQ(entries.size(), 2u);
  const uint8_t* installed_fadt = tables.Find("FACP");
  EXPECT_EQ(entries[0], reinterpret_cast<uintptr_t>(installed_fadt));
  EXPECT_EQ(Sum(installed_fadt, 276), 0);
  uint64_t x_facs, x_dsdt;
  std::memcpy(&x_facs, installed_fadt + 132, 8);
  std::memcpy(&x_dsdt, installed_fadt + 140, 8);
  EXPECT_EQ(x_facs, reinterpret_cast<uintptr_t>(tables.Find("FACS")));
  EXPECT_EQ(x_dsdt, reinterpret_cast<uintptr_t>(tables.Find("DSDT")));
  // The SSDT as passed in sums to 112 modulo 256 (368 - 256), so a sum of 0 shows that Install set
  // the checksum.
  EXPECT_EQ(Sum(tables.Find("SSDT"), 50), 0);

  ASSERT_TRUE(tables.Uninstall(*ssdt_key).has_value());
  EXPECT_EQ(XsdtEntries(tables.Rsdp()).size(), 1u);
  EXPECT_EQ(tables.Uninstall(*ssdt_key).error(), EFI_NOT_FOUND);
}

TEST(AcpiTables, BadTablesAndAShortageChangeNothing) {
  HeapTableMemory memory;
  acpi::Tables tables(memory);
  const auto ssdt = Table("SSDT", 50);
  ASSERT_TRUE(tables.Install(ByteView(ssdt.data(), ssdt.size())).has_value());
  const size_t blocks = memory.live.size();
  auto lying = Table("APIC", 60);
  EXPECT_EQ(tables.Install(ByteView(lying.data(), 40)).error(), EFI_INVALID_PARAMETER);
  // 20 bytes cannot even hold the 36-byte table header.
  EXPECT_EQ(tables.Install(ByteView(lying.data(), 20)).error(), EFI_INVALID_PARAMETER);
  memory.fail = true;
  // The size is right this time, so only the failed allocation can cause the refusal.
  EXPECT_EQ(tables.Install(ByteView(lying.data(), lying.size())).error(), EFI_OUT_OF_RESOURCES);
  memory.fail = false;
  // An equal count means the failed installs kept no block.
  EXPECT_EQ(memory.live.size(), blocks);
  EXPECT_EQ(XsdtEntries(tables.Rsdp()).size(), 1u);
}

}  // namespace
