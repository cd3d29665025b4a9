// The ACPI table and SDT protocols on the real DXE core: what they publish under the ACPI
// configuration tables, what the SDT protocol lists and tells, and QEMU's tables from its loader.
#include "platform/acpi/acpi_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/host/acpi/loader_host.h"
#include "tests/host/dxe_core/ram_core_fixture.h"

namespace {

// Builds small ACPI tables in memory, hands them to a service running on the test DXE core, and
// follows raw addresses back from the root pointer to see what was published. Table makes the
// input, with a signature at 0, the length at 4 and no checksum worked out. The fixture's Install
// passes it through the table protocol, and XsdtEntries reads the result by way of the
// configuration table. Notify records its calls in a global list that SetUp empties. The last test
// feeds the same service from a loader script instead.
std::vector<uint8_t> Table(const char* signature, uint32_t length, uint8_t fill = 0) {
  std::vector<uint8_t> table(length, fill);
  std::memcpy(table.data(), signature, 4);
  std::memcpy(table.data() + 4, &length, 4);
  return table;
}

// The RSDP holds the XSDT's address at offset 24, and the addresses are followed as host pointers.
// Entries of 8 bytes follow a 36-byte header, so a length of 52 gives (52 - 36) / 8 = 2. They are
// copied out because offset 36 is not 8-byte aligned.
std::vector<uint64_t> XsdtEntries(const uint8_t* rsdp) {
  uint64_t xsdt_address;
  std::memcpy(&xsdt_address, rsdp + 24, 8);
  const auto* xsdt = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(xsdt_address));
  uint32_t length;
  std::memcpy(&length, xsdt + 4, 4);
  std::vector<uint64_t> entries((length - 36) / 8);
  std::memcpy(entries.data(), xsdt + 36, entries.size() * 8);
  return entries;
}

struct Notified {
  EFI_ACPI_SDT_HEADER* table;
  EFI_ACPI_TABLE_VERSION version;
  UINTN key;
};
// Global because the notify function is called without a context argument through which a test
// could pass its own list.
std::vector<Notified> g_notified;

EFI_STATUS EFIAPI Notify(EFI_ACPI_SDT_HEADER* table, EFI_ACPI_TABLE_VERSION version, UINTN key) {
  g_notified.push_back({table, version, key});
  return EFI_SUCCESS;
}

// Each test gets a new service. The tests reach it through the protocols found by GUID, as a
// driver would, so the lookup is tested too.
class AcpiService : public RamCoreTest {
 protected:
  void SetUp() override {
    g_notified.clear();
    ASSERT_TRUE(service_.InstallProtocols(&handle_));
    void* found = nullptr;
    ASSERT_EQ(
        bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_ACPI_TABLE_PROTOCOL_GUID), nullptr, &found),
        EFI_SUCCESS);
    table_ = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(found);
    ASSERT_EQ(
        bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_ACPI_SDT_PROTOCOL_GUID), nullptr, &found),
        EFI_SUCCESS);
    sdt_ = static_cast<EFI_ACPI_SDT_PROTOCOL*>(found);
  }
  void TearDown() override { EXPECT_TRUE(service_.UninstallProtocols()); }

  // The vector dies when this returns, yet tests read the table afterwards, so they rely on the
  // service keeping its own copy.
  UINTN Install(std::vector<uint8_t> table) {
    UINTN key = 0;
    EXPECT_EQ(table_->InstallAcpiTable(table_, table.data(), table.size(), &key), EFI_SUCCESS);
    return key;
  }

  acpi::AcpiService service_{bs_};
  EFI_HANDLE handle_ = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* table_ = nullptr;
  EFI_ACPI_SDT_PROTOCOL* sdt_ = nullptr;
};

TEST_F(AcpiService, PublishesTheRootPointerUnderBothGuidsAndListsEachTable) {
  EXPECT_EQ(ConfigurationTable(EFI_ACPI_20_TABLE_GUID), nullptr);
  const UINTN ssdt = Install(Table("SSDT", 40, 0x11));
  const UINTN hpet = Install(Table("HPET", 56));
  auto* rsdp = static_cast<uint8_t*>(ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  ASSERT_NE(rsdp, nullptr);
  EXPECT_EQ(ConfigurationTable(ACPI_10_TABLE_GUID), rsdp);
  EXPECT_EQ(std::memcmp(rsdp, "RSD PTR ", 8), 0);
  ASSERT_EQ(XsdtEntries(rsdp).size(), 2u);

  EFI_ACPI_SDT_HEADER* table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  // Indices count from 0 in order of installation, so 1 is the HPET. The table returned must be
  // the very one the XSDT points at, not another copy.
  ASSERT_EQ(sdt_->GetAcpiTable(1, &table, &version, &key), EFI_SUCCESS);
  EXPECT_EQ(key, hpet);
  EXPECT_EQ(std::memcmp(&table->Signature, "HPET", 4), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table), XsdtEntries(rsdp)[1]);
  EXPECT_NE(version & EFI_ACPI_TABLE_VERSION_2_0, 0u);
  EXPECT_EQ(sdt_->GetAcpiTable(2, &table, &version, &key), EFI_NOT_FOUND);

  ASSERT_EQ(table_->UninstallAcpiTable(table_, ssdt), EFI_SUCCESS);
  EXPECT_EQ(table_->UninstallAcpiTable(table_, ssdt), EFI_NOT_FOUND);
  // The root pointer is looked up again, so the check does not depend on it staying at the same
  // address after a removal.
  rsdp = static_cast<uint8_t*>(ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  ASSERT_EQ(XsdtEntries(rsdp).size(), 1u);
  // The HPET has moved from index 1 to index 0, but its key is unchanged: keys identify a table,
  // indices do not.
  ASSERT_EQ(sdt_->GetAcpiTable(0, &table, &version, &key), EFI_SUCCESS);
  EXPECT_EQ(key, hpet);
}

TEST_F(AcpiService, RefusesTablesWhoseSizeDisagreesAndArgumentsThatAreMissing) {
  auto table = Table("SSDT", 40);
  UINTN key = 0;
  // The header says 40 bytes and the caller says 39.
  EXPECT_EQ(table_->InstallAcpiTable(table_, table.data(), 39, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table_->InstallAcpiTable(table_, nullptr, 40, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table_->InstallAcpiTable(table_, table.data(), 40, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table_->UninstallAcpiTable(table_, 77), EFI_NOT_FOUND);
  // None of the refused calls may have published a root pointer as a side effect.
  EXPECT_EQ(ConfigurationTable(EFI_ACPI_20_TABLE_GUID), nullptr);
}

TEST_F(AcpiService, TellsRegisteredFunctionsOfEachTableUntilTheyUnregister) {
  ASSERT_EQ(sdt_->RegisterNotify(TRUE, Notify), EFI_SUCCESS);
  const UINTN key = Install(Table("SSDT", 40));
  ASSERT_EQ(g_notified.size(), 1u);
  EXPECT_EQ(g_notified[0].key, key);
  EXPECT_EQ(std::memcmp(&g_notified[0].table->Signature, "SSDT", 4), 0);
  EXPECT_EQ(g_notified[0].version, sdt_->AcpiVersion);
  ASSERT_EQ(sdt_->RegisterNotify(FALSE, Notify), EFI_SUCCESS);
  EXPECT_EQ(sdt_->RegisterNotify(FALSE, Notify), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt_->RegisterNotify(TRUE, nullptr), EFI_INVALID_PARAMETER);
  // Notify is no longer registered, so this install must leave the count at 1.
  Install(Table("SSDT", 40));
  EXPECT_EQ(g_notified.size(), 1u);
}

// QEMU's layout: the root pointer in one blob, the RSDT, FADT, DSDT, FACS and an SSDT in another,
// linked by offsets that the loader's pointer commands turn into addresses.
TEST_F(AcpiService, InstallsQemusTablesFromTheLoaderAndLinksTheFadtToTheCopies) {
  FakeLoaderHost host;
  std::vector<uint8_t> tables(512, 0);
  auto place = [&](size_t at, std::vector<uint8_t> table) {
    std::memcpy(tables.data() + at, table.data(), table.size());
  };
  // The blob holds the FACS at 0, the DSDT at 64, the FADT at 104, the SSDT at 348 and the RSDT at
  // 388, ending at 432 of 512 bytes.
  place(0, Table("FACS", 64));
  place(64, Table("DSDT", 40, 0x5A));
  auto fadt = Table("FACP", 244);
  const uint32_t facs_offset = 0, dsdt_offset = 64;
  std::memcpy(fadt.data() + 36, &facs_offset, 4);
  std::memcpy(fadt.data() + 40, &dsdt_offset, 4);
  place(104, fadt);
  place(348, Table("SSDT", 40));
  auto rsdt = Table("RSDT", 44);
  const uint32_t fadt_offset = 104, ssdt_offset = 348;
  std::memcpy(rsdt.data() + 36, &fadt_offset, 4);
  std::memcpy(rsdt.data() + 40, &ssdt_offset, 4);
  place(388, rsdt);
  std::vector<uint8_t> rsdp(20, 0);
  std::memcpy(rsdp.data(), "RSD PTR ", 8);
  const uint32_t rsdt_offset = 388;
  std::memcpy(rsdp.data() + 16, &rsdt_offset, 4);
  host.files["etc/acpi/rsdp"] = rsdp;
  host.files["etc/acpi/tables"] = tables;

  // A command is a 128-byte record: the type in the first 4 bytes, then fields whose offsets count
  // from after the type.
  auto command = [](uint32_t type,
                    std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> fields) {
    std::vector<uint8_t> bytes(128, 0);
    std::memcpy(bytes.data(), &type, 4);
    for (const auto& [offset, value] : fields)
      std::memcpy(bytes.data() + 4 + offset, value.data(), value.size());
    return bytes;
  };
  auto name = [](const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
  };
  // Asks for the 4-byte value at `offset` in blob `to`, itself an offset into blob `from`, to
  // become an address.
  auto pointer = [&](const char* to, const char* from, uint32_t offset) {
    std::vector<uint8_t> at(4);
    std::memcpy(at.data(), &offset, 4);
    return command(2, {{0, name(to)}, {56, name(from)}, {112, at}, {116, {4}}});
  };
  std::vector<uint8_t> script;
  // Both blobs are allocated before any pointer refers to them. The five pointers are the RSDP's
  // link to the RSDT, the two RSDT entries (at 424 and 428), and the FADT's links to the FACS and
  // DSDT (at 140 and 144).
  for (const auto& each :
       {command(1, {{0, name("etc/acpi/rsdp")}, {56, {16, 0, 0, 0}}, {60, {2}}}),
        command(1, {{0, name("etc/acpi/tables")}, {56, {64, 0, 0, 0}}, {60, {1}}}),
        pointer("etc/acpi/rsdp", "etc/acpi/tables", 16),
        pointer("etc/acpi/tables", "etc/acpi/tables", 388 + 36),
        pointer("etc/acpi/tables", "etc/acpi/tables", 388 + 40),
        pointer("etc/acpi/tables", "etc/acpi/tables", 104 + 36),
        pointer("etc/acpi/tables", "etc/acpi/tables", 104 + 40)}) {
    script.insert(script.end(), each.begin(), each.end());
  }
  const auto installed =
      acpi::InstallQemuTables(ByteView(script.data(), script.size()), host, service_);
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(*installed, 4u);

  const auto* rsdp_copy = static_cast<uint8_t*>(ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  ASSERT_NE(rsdp_copy, nullptr);
  const auto entries = XsdtEntries(rsdp_copy);
  ASSERT_EQ(entries.size(), 2u);  // the FADT and the SSDT; the DSDT and FACS hang off the FADT
  const auto* fadt_copy = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(entries[0]));
  ASSERT_EQ(std::memcmp(fadt_copy, "FACP", 4), 0);
  uint64_t dsdt_copy;
  // The blob's FADT filled in only the 32-bit DSDT field at 40, so a usable 64-bit one at 140
  // shows that the installed copy was relinked.
  std::memcpy(&dsdt_copy, fadt_copy + 140, 8);
  const auto* dsdt = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(dsdt_copy));
  EXPECT_EQ(std::memcmp(dsdt, "DSDT", 4), 0);
  // Byte 39 is the last of the DSDT, past its 36-byte header, so the body was copied as well.
  EXPECT_EQ(dsdt[39], 0x5A);

  // A root table that points outside every blob is refused, and nothing of it is installed.
  std::vector<uint8_t> outside = rsdt;
  const uint32_t far = 0x7FFFFFF0;
  std::memcpy(outside.data() + 40, &far, 4);
  FakeLoaderHost bad;
  bad.files = host.files;
  std::memcpy(bad.files["etc/acpi/tables"].data() + 388, outside.data(), outside.size());
  // Keeps four commands: two allocations, the RSDP's link and the first RSDT entry. The second
  // entry is never relocated and stays 0x7FFFFFF0, which lies in no blob.
  std::vector<uint8_t> short_script(script.begin(), script.begin() + std::ptrdiff_t{4} * 128);
  EXPECT_EQ(
      acpi::InstallQemuTables(ByteView(short_script.data(), short_script.size()), bad, service_)
          .error(),
      EFI_PROTOCOL_ERROR);
  // The two entries from the first install remain, and the valid FADT of the bad set was not
  // added.
  EXPECT_EQ(XsdtEntries(rsdp_copy).size(), 2u);
}

}  // namespace
