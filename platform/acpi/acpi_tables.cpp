#include "platform/acpi/acpi_tables.h"

#include <cstring>

namespace acpi {
namespace {

struct [[gnu::packed]] TableHeader {
  char signature[4];
  uint32_t length;
  uint8_t revision;
  uint8_t checksum;
  char oem_id[6];
  char oem_table_id[8];
  uint32_t oem_revision;
  uint32_t creator_id;
  uint32_t creator_revision;
};
static_assert(sizeof(TableHeader) == 36);

struct [[gnu::packed]] RootPointer {
  char signature[8];
  uint8_t checksum;
  char oem_id[6];
  uint8_t revision;
  uint32_t rsdt_address;
  uint32_t length;
  uint64_t xsdt_address;
  uint8_t extended_checksum;
  uint8_t reserved[3];
};
static_assert(sizeof(RootPointer) == 36);

// FADT fields that point at the FACS and the DSDT.
constexpr size_t kFadtFirmwareControl = 36;
constexpr size_t kFadtDsdt = 40;
constexpr size_t kFadtExtendedFirmwareControl = 132;
constexpr size_t kFadtExtendedDsdt = 140;
constexpr size_t kFadtChecksum = 9;
constexpr size_t kFacsMinimumLength = 64;
constexpr size_t kRsdpFirstChecksummed = 20;

constexpr char kOemId[6] = {'Z', 'E', 'R', 'A', ' ', ' '};
constexpr char kOemTableId[8] = {'Z', 'E', 'R', 'A', 'V', 'M', ' ', ' '};
constexpr uint32_t kCreatorId = 0x4152455A;  // "ZERA"

bool Is(const uint8_t* table, const char* signature) {
  return std::memcmp(table, signature, 4) == 0;
}

bool IsLinkedFromFadt(const uint8_t* table) { return Is(table, "FACS") || Is(table, "DSDT"); }

void FillHeader(uint8_t* table, const char* signature, uint32_t length, uint8_t revision) {
  TableHeader header{};
  std::memcpy(header.signature, signature, 4);
  header.length = length;
  header.revision = revision;
  std::memcpy(header.oem_id, kOemId, sizeof(kOemId));
  std::memcpy(header.oem_table_id, kOemTableId, sizeof(kOemTableId));
  header.oem_revision = 1;
  header.creator_id = kCreatorId;
  header.creator_revision = 1;
  std::memcpy(table, &header, sizeof(header));
}

}  // namespace

uint8_t TableChecksum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(-sum);
}

Result<UINTN> Tables::Install(ByteView table) {
  if (table.size() < 4) return Failure(EFI_INVALID_PARAMETER);
  // The FACS has no common header: a signature and a length, and no checksum.
  const bool facs = Is(table.data(), "FACS");
  if (facs ? table.size() < kFacsMinimumLength : table.size() < sizeof(TableHeader)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (LoadFrom<uint32_t>(table, 4) != table.size()) return Failure(EFI_INVALID_PARAMETER);
  uint8_t* copy = memory_.Allocate(table.size(), facs);
  if (copy == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  std::memcpy(copy, table.data(), table.size());
  if (!facs) {
    copy[offsetof(TableHeader, checksum)] = 0;
    copy[offsetof(TableHeader, checksum)] = TableChecksum(copy, table.size());
  }
  const UINTN key = next_key_++;
  auto appended = entries_.Append(Entry{key, copy, table.size()});
  if (!appended.has_value()) {
    memory_.Release(copy, table.size());
    return Failure(appended.error());
  }
  auto published = Publish();
  if (!published.has_value()) {
    entries_.PopBack();
    memory_.Release(copy, table.size());
    (void)Publish();
    return Failure(published.error());
  }
  return key;
}

Result<> Tables::Uninstall(UINTN key) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key != key) continue;
    const Entry gone = entries_[i];
    entries_.Erase(i);
    TRY(Publish());
    memory_.Release(gone.table, gone.size);
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

const uint8_t* Tables::Find(const char (&signature)[5]) const {
  for (const Entry& entry : entries_) {
    if (Is(entry.table, signature)) return entry.table;
  }
  return nullptr;
}

void Tables::LinkFadt() {
  uint8_t* fadt = const_cast<uint8_t*>(Find("FACP"));
  if (fadt == nullptr) return;
  const uint32_t length = LoadFrom<uint32_t>(BytesAt(fadt, 8), 4);
  const uint8_t* facs = Find("FACS");
  const uint8_t* dsdt = Find("DSDT");
  auto put32 = [&](size_t offset, const uint8_t* target) {
    if (offset + 4 > length) return;
    const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    std::memcpy(fadt + offset, &value, 4);
  };
  auto put64 = [&](size_t offset, const uint8_t* target) {
    if (offset + 8 > length) return;
    const uint64_t value = reinterpret_cast<uintptr_t>(target);
    std::memcpy(fadt + offset, &value, 8);
  };
  // The 32-bit and 64-bit fields both point at our copies (or at nothing).
  put32(kFadtFirmwareControl, facs);
  put32(kFadtDsdt, dsdt);
  put64(kFadtExtendedFirmwareControl, facs);
  put64(kFadtExtendedDsdt, dsdt);
  fadt[kFadtChecksum] = 0;
  fadt[kFadtChecksum] = TableChecksum(fadt, length);
}

Result<> Tables::Publish() {
  size_t listed = 0;
  for (const Entry& entry : entries_) listed += IsLinkedFromFadt(entry.table) ? 0 : 1;
  const size_t xsdt_size = sizeof(TableHeader) + listed * sizeof(uint64_t);
  const size_t rsdt_size = sizeof(TableHeader) + listed * sizeof(uint32_t);
  uint8_t* xsdt = memory_.Allocate(xsdt_size, false);
  uint8_t* rsdt = memory_.Allocate(rsdt_size, false);
  uint8_t* rsdp = rsdp_ != nullptr ? rsdp_ : memory_.Allocate(sizeof(RootPointer), false);
  if (xsdt == nullptr || rsdt == nullptr || rsdp == nullptr) {
    if (xsdt != nullptr) memory_.Release(xsdt, xsdt_size);
    if (rsdt != nullptr) memory_.Release(rsdt, rsdt_size);
    if (rsdp != nullptr && rsdp != rsdp_) memory_.Release(rsdp, sizeof(RootPointer));
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  LinkFadt();
  FillHeader(xsdt, "XSDT", static_cast<uint32_t>(xsdt_size), 1);
  FillHeader(rsdt, "RSDT", static_cast<uint32_t>(rsdt_size), 1);
  size_t at = 0;
  for (const Entry& entry : entries_) {
    if (IsLinkedFromFadt(entry.table)) continue;
    const uint64_t address = reinterpret_cast<uintptr_t>(entry.table);
    const uint32_t address32 = static_cast<uint32_t>(address);
    std::memcpy(xsdt + sizeof(TableHeader) + at * 8, &address, 8);
    std::memcpy(rsdt + sizeof(TableHeader) + at * 4, &address32, 4);
    ++at;
  }
  xsdt[offsetof(TableHeader, checksum)] = TableChecksum(xsdt, xsdt_size);
  rsdt[offsetof(TableHeader, checksum)] = TableChecksum(rsdt, rsdt_size);
  RootPointer pointer{};
  std::memcpy(pointer.signature, "RSD PTR ", 8);
  std::memcpy(pointer.oem_id, kOemId, sizeof(kOemId));
  pointer.revision = 2;
  pointer.rsdt_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rsdt));
  pointer.length = sizeof(RootPointer);
  pointer.xsdt_address = reinterpret_cast<uintptr_t>(xsdt);
  std::memcpy(rsdp, &pointer, sizeof(pointer));
  rsdp[offsetof(RootPointer, checksum)] = TableChecksum(rsdp, kRsdpFirstChecksummed);
  rsdp[offsetof(RootPointer, extended_checksum)] = TableChecksum(rsdp, sizeof(RootPointer));
  // The new lists are complete before the old ones go.
  if (xsdt_ != nullptr) memory_.Release(xsdt_, xsdt_size_);
  if (rsdt_ != nullptr) memory_.Release(rsdt_, rsdt_size_);
  xsdt_ = xsdt;
  xsdt_size_ = xsdt_size;
  rsdt_ = rsdt;
  rsdt_size_ = rsdt_size;
  rsdp_ = rsdp;
  return {};
}

}  // namespace acpi
