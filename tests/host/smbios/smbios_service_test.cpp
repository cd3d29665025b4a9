// The SMBIOS protocol on the real DXE core: handles, strings and removal as producers use them,
// and the tables that both entry points lead to after each change.
#include "platform/smbios/smbios_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/dxe_core/ram_core_fixture.h"
#include "tests/host/support/smbios_structure.h"

namespace {

const smbios::FirmwareIdentity kFirmware = {"Zera", "1.0", "12/29/2026"};

smbios::Store QemuStore() {
  auto qemu = SmbiosStructure(1, 0x100, {1, 2, 3, 4}, {"QEMU", "Standard PC"});
  const auto end = SmbiosStructure(127, 0x7F00, {}, {});
  qemu.insert(qemu.end(), end.begin(), end.end());
  auto tables = smbios::BuildTables({}, ByteView(qemu.data(), qemu.size()), kFirmware);
  EXPECT_TRUE(tables.has_value());
  auto store = smbios::Store::FromTables(*tables);
  EXPECT_TRUE(store.has_value());
  return static_cast<smbios::Store&&>(*store);
}

// Every structure type in the table that the 64-bit entry point leads to, in order.
std::vector<uint8_t> PublishedTypes(const void* entry_point) {
  const auto* entry = static_cast<const smbios::EntryPoint64Layout*>(entry_point);
  EXPECT_EQ(std::memcmp(entry->Anchor, "_SM3_", 5), 0);
  const ByteView table(sim::Current().RamPointer(entry->TableAddress, entry->TableMaximumSize),
                       entry->TableMaximumSize);
  std::vector<uint8_t> types;
  for (size_t at = 0; at < table.size();) {
    const auto length = smbios::StructureLength(table.subspan(at));
    if (!length) break;
    types.push_back(table[at]);
    at += *length;
  }
  return types;
}

class SmbiosService : public RamCoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Install(&handle_));
    void* found = nullptr;
    ASSERT_EQ(
        bs_->LocateProtocol(const_cast<EFI_GUID*>(&EFI_SMBIOS_PROTOCOL_GUID), nullptr, &found),
        EFI_SUCCESS);
    smbios_ = static_cast<EFI_SMBIOS_PROTOCOL*>(found);
  }
  void TearDown() override { EXPECT_TRUE(service_.Uninstall()); }

  EFI_SMBIOS_TABLE_HEADER* Record(std::vector<uint8_t>& bytes) {
    return reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(bytes.data());
  }
  std::string String(EFI_SMBIOS_HANDLE handle, size_t number) {
    EFI_SMBIOS_HANDLE walk = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER* record = nullptr;
    while (smbios_->GetNext(smbios_, &walk, nullptr, &record, nullptr) == EFI_SUCCESS) {
      if (walk != handle) continue;
      const char* text = reinterpret_cast<const char*>(record) + record->Length;
      for (size_t i = 1; i < number; ++i) text += std::strlen(text) + 1;
      return text;
    }
    return "(none)";
  }

  smbios::SmbiosService service_{bs_, QemuStore()};
  EFI_HANDLE handle_ = nullptr;
  EFI_SMBIOS_PROTOCOL* smbios_ = nullptr;
};

TEST_F(SmbiosService, PublishesBothEntryPointsWithTheFirmwaresBiosInformation) {
  const void* entry64 = ConfigurationTable(SMBIOS3_TABLE_GUID);
  const auto* entry32 =
      static_cast<const smbios::EntryPoint32Layout*>(ConfigurationTable(SMBIOS_TABLE_GUID));
  ASSERT_NE(entry64, nullptr);
  ASSERT_NE(entry32, nullptr);
  EXPECT_EQ(std::memcmp(entry32->Anchor, "_SM_", 4), 0);
  EXPECT_EQ(entry32->NumberOfStructures, 3);
  EXPECT_EQ(PublishedTypes(entry64), (std::vector<uint8_t>{0, 1, 127}));
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE type = 0;
  EFI_SMBIOS_TABLE_HEADER* record = nullptr;
  ASSERT_EQ(smbios_->GetNext(smbios_, &handle, &type, &record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(String(handle, 1), "Zera");
}

TEST_F(SmbiosService, AddsWithFreeOrChosenHandlesBeforeTheEndOfTable) {
  auto processor = SmbiosStructure(4, 0, std::vector<uint8_t>(20, 0), {"CPU"});
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(smbios_->Add(smbios_, handle_, &handle, Record(processor)), EFI_SUCCESS);
  EXPECT_EQ(handle, 0);  // the lowest free one: QEMU's system record has 0x100, ours 0x101
  EFI_SMBIOS_HANDLE taken = 0x100;
  EXPECT_EQ(smbios_->Add(smbios_, nullptr, &taken, Record(processor)), EFI_ALREADY_STARTED);
  EFI_SMBIOS_HANDLE reserved = 0xFF10;
  EXPECT_EQ(smbios_->Add(smbios_, nullptr, &reserved, Record(processor)), EFI_INVALID_PARAMETER);
  EFI_SMBIOS_HANDLE chosen = 0x400;
  ASSERT_EQ(smbios_->Add(smbios_, nullptr, &chosen, Record(processor)), EFI_SUCCESS);
  EXPECT_EQ(PublishedTypes(ConfigurationTable(SMBIOS3_TABLE_GUID)),
            (std::vector<uint8_t>{0, 1, 4, 4, 127}));

  // By type, with the producer that added it.
  EFI_SMBIOS_HANDLE walk = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE type = 4;
  EFI_SMBIOS_TABLE_HEADER* record = nullptr;
  EFI_HANDLE producer = nullptr;
  ASSERT_EQ(smbios_->GetNext(smbios_, &walk, &type, &record, &producer), EFI_SUCCESS);
  EXPECT_EQ(walk, 0);
  EXPECT_EQ(record->Handle, 0);
  EXPECT_EQ(producer, handle_);
  ASSERT_EQ(smbios_->GetNext(smbios_, &walk, &type, &record, &producer), EFI_SUCCESS);
  EXPECT_EQ(walk, 0x400);
  EXPECT_EQ(smbios_->GetNext(smbios_, &walk, &type, &record, &producer), EFI_NOT_FOUND);
  EXPECT_EQ(walk, SMBIOS_HANDLE_PI_RESERVED);

  ASSERT_EQ(smbios_->Remove(smbios_, 0x400), EFI_SUCCESS);
  EXPECT_EQ(smbios_->Remove(smbios_, 0x400), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PublishedTypes(ConfigurationTable(SMBIOS3_TABLE_GUID)),
            (std::vector<uint8_t>{0, 1, 4, 127}));
}

TEST_F(SmbiosService, UpdatesOneStringAndKeepsTheOthers) {
  EFI_SMBIOS_HANDLE system = 0x100;
  UINTN number = 2;
  char longer[] = "Standard PC (Q35 + ICH9, 2009)";
  ASSERT_EQ(smbios_->UpdateString(smbios_, &system, &number, longer), EFI_SUCCESS);
  EXPECT_EQ(String(0x100, 1), "QEMU");
  EXPECT_EQ(String(0x100, 2), longer);
  number = 1;
  char shorter[] = "Q";
  ASSERT_EQ(smbios_->UpdateString(smbios_, &system, &number, shorter), EFI_SUCCESS);
  EXPECT_EQ(String(0x100, 1), "Q");
  EXPECT_EQ(String(0x100, 2), longer);

  number = 3;
  EXPECT_EQ(smbios_->UpdateString(smbios_, &system, &number, shorter), EFI_NOT_FOUND);
  std::string too_long(65, 'x');
  number = 1;
  EXPECT_EQ(smbios_->UpdateString(smbios_, &system, &number, too_long.data()), EFI_UNSUPPORTED);
  EFI_SMBIOS_HANDLE unknown = 0x999;
  EXPECT_EQ(smbios_->UpdateString(smbios_, &unknown, &number, shorter), EFI_NOT_FOUND);
  char empty[] = "";
  EXPECT_EQ(smbios_->UpdateString(smbios_, &system, &number, empty), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PublishedTypes(ConfigurationTable(SMBIOS3_TABLE_GUID)),
            (std::vector<uint8_t>{0, 1, 127}));
}

TEST_F(SmbiosService, RefusesAStructureWithoutItsTerminator) {
  std::vector<uint8_t> broken = {8, 3, 0, 0, 0, 0};  // formatted length shorter than the header
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(smbios_->Add(smbios_, nullptr, &handle, Record(broken)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smbios_->Add(smbios_, nullptr, nullptr, Record(broken)), EFI_INVALID_PARAMETER);
}

TEST(SmbiosStore, GivesAStructureWhoseHandleIsTakenOrReservedAFreeOne) {
  auto qemu = SmbiosStructure(1, 0x100, {1, 2, 3, 4}, {"first"});
  for (const auto& more :
       {SmbiosStructure(2, 0x100, {}, {"again"}), SmbiosStructure(3, 0xFF20, {}, {})}) {
    qemu.insert(qemu.end(), more.begin(), more.end());
  }
  auto tables = smbios::BuildTables({}, ByteView(qemu.data(), qemu.size()), kFirmware);
  ASSERT_TRUE(tables.has_value());
  auto store = smbios::Store::FromTables(*tables);
  ASSERT_TRUE(store.has_value());
  std::vector<std::pair<uint8_t, uint16_t>> records;
  for (auto* record = store->Next(smbios::kAssignHandle, std::nullopt); record != nullptr;
       record = store->Next(record->handle, std::nullopt)) {
    records.push_back({record->Type(), record->handle});
  }
  // The firmware's BIOS information came after QEMU's highest, reserved handle.
  EXPECT_EQ(records, (std::vector<std::pair<uint8_t, uint16_t>>{
                         {0, 0}, {1, 0x100}, {2, 1}, {3, 2}, {127, 3}}));
}

}  // namespace
