#include "platform/smbios/smbios_tables.h"

#include <cstring>

namespace smbios {
namespace {

constexpr uint8_t kTypeBiosInformation = 0;
constexpr uint8_t kTypeEndOfTable = 127;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxStructures = 4096;

struct [[gnu::packed]] Header {
  uint8_t type;
  uint8_t length;
  uint16_t handle;
};

// BIOS information as SMBIOS 3.x defines it, up to the firmware release numbers.
struct [[gnu::packed]] BiosInformation {
  Header header;
  uint8_t vendor;
  uint8_t version;
  uint16_t starting_segment;
  uint8_t release_date;
  uint8_t rom_size;
  uint64_t characteristics;
  uint8_t characteristics_extension[2];
  uint8_t bios_major;
  uint8_t bios_minor;
  uint8_t firmware_major;
  uint8_t firmware_minor;
};
static_assert(sizeof(BiosInformation) == 24);

constexpr uint64_t kCharacteristicsNotSupported = 1u << 3;
constexpr uint8_t kExtensionUefiAndVirtualMachine = 0x08 | 0x10;  // byte 2: UEFI, VM
constexpr uint8_t kNotAvailable = 0xFF;

struct [[gnu::packed]] EntryPoint64 {
  char anchor[5];
  uint8_t checksum;
  uint8_t length;
  uint8_t major;
  uint8_t minor;
  uint8_t docrev;
  uint8_t revision;
  uint8_t reserved;
  uint32_t maximum_size;
  uint64_t address;
};
static_assert(sizeof(EntryPoint64) == 24);

struct [[gnu::packed]] EntryPoint32 {
  char anchor[4];
  uint8_t checksum;
  uint8_t length;
  uint8_t major;
  uint8_t minor;
  uint16_t maximum_structure;
  uint8_t revision;
  uint8_t formatted[5];
  char intermediate_anchor[5];
  uint8_t intermediate_checksum;
  uint16_t table_length;
  uint32_t table_address;
  uint16_t structure_count;
  uint8_t bcd_revision;
};
static_assert(sizeof(EntryPoint32) == 31);

uint8_t Checksum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(-sum);
}

}  // namespace

Result<Tables> BuildTables(ByteView anchor, ByteView structures, const FirmwareIdentity& firmware) {
  Tables tables{};
  tables.major_version = 3;
  tables.minor_version = 0;
  if (anchor.size() >= sizeof(EntryPoint64) && std::memcmp(anchor.data(), "_SM3_", 5) == 0) {
    tables.major_version = anchor[7];
    tables.minor_version = anchor[8];
  } else if (anchor.size() >= sizeof(EntryPoint32) && std::memcmp(anchor.data(), "_SM_", 4) == 0) {
    tables.major_version = anchor[6];
    tables.minor_version = anchor[7];
  }

  bool have_bios_information = false;
  uint16_t highest_handle = 0;
  size_t used = 0;
  size_t count = 0;
  for (size_t at = 0; at < structures.size(); ++count) {
    if (count == kMaxStructures) return Failure(EFI_VOLUME_CORRUPTED);
    const size_t length = TRY(StructureLength(structures.subspan(at)));
    const auto header = LoadFrom<Header>(structures, at);
    if (header.type == kTypeEndOfTable) break;
    if (header.type == kTypeBiosInformation) have_bios_information = true;
    if (header.handle > highest_handle) highest_handle = header.handle;
    at += length;
    used = at;
  }

  const size_t vendor_length = std::strlen(firmware.vendor) + 1;
  const size_t version_length = std::strlen(firmware.version) + 1;
  const size_t date_length = std::strlen(firmware.release_date) + 1;
  const size_t bios_size = have_bios_information ? 0
                                                 : sizeof(BiosInformation) + vendor_length +
                                                       version_length + date_length + 1;
  const size_t end_size = kHeaderSize + 2;
  tables.structures = TRY(Buffer::Zeroed(bios_size + used + end_size));
  uint8_t* out = tables.structures.data();
  size_t largest = 0;
  if (!have_bios_information) {
    BiosInformation bios{};
    bios.header = {kTypeBiosInformation, sizeof(BiosInformation),
                   static_cast<uint16_t>(highest_handle + 1)};
    bios.vendor = 1;
    bios.version = 2;
    bios.release_date = 3;
    bios.starting_segment = 0xE800;
    bios.characteristics = kCharacteristicsNotSupported;
    bios.characteristics_extension[1] = kExtensionUefiAndVirtualMachine;
    bios.bios_major = bios.bios_minor = 0;
    bios.firmware_major = bios.firmware_minor = kNotAvailable;
    std::memcpy(out, &bios, sizeof(bios));
    size_t at = sizeof(bios);
    std::memcpy(out + at, firmware.vendor, vendor_length);
    at += vendor_length;
    std::memcpy(out + at, firmware.version, version_length);
    at += version_length;
    std::memcpy(out + at, firmware.release_date, date_length);
    ++count;
    largest = bios_size;
  }
  std::memcpy(out + bios_size, structures.data(), used);
  for (size_t at = 0; at < used;) {
    const size_t length = TRY(StructureLength(structures.subspan(at, used - at)));
    if (length > largest) largest = length;
    at += length;
  }
  const Header end{kTypeEndOfTable, kHeaderSize, static_cast<uint16_t>(highest_handle + 2)};
  std::memcpy(out + bios_size + used, &end, sizeof(end));
  tables.structure_count = static_cast<uint16_t>(count + 1);
  tables.largest_structure = static_cast<uint16_t>(largest > 0xFFFF ? 0xFFFF : largest);
  return tables;
}

Buffer Entry64(const Tables& tables, uint64_t address) {
  auto buffer = Buffer::Zeroed(sizeof(EntryPoint64));
  if (!buffer.has_value()) return Buffer();
  EntryPoint64 entry{};
  std::memcpy(entry.anchor, "_SM3_", 5);
  entry.length = sizeof(EntryPoint64);
  entry.major = tables.major_version < 3 ? 3 : tables.major_version;
  entry.minor = tables.major_version < 3 ? 0 : tables.minor_version;
  entry.revision = 1;
  entry.maximum_size = static_cast<uint32_t>(tables.structures.size());
  entry.address = address;
  entry.checksum = Checksum(reinterpret_cast<const uint8_t*>(&entry), sizeof(entry));
  std::memcpy(buffer->data(), &entry, sizeof(entry));
  return static_cast<Buffer&&>(*buffer);
}

Result<Buffer> Entry32(const Tables& tables, uint64_t address) {
  if (address > 0xFFFFFFFF || tables.structures.size() > 0xFFFF ||
      address + tables.structures.size() > 0x100000000ull) {
    return Failure(EFI_UNSUPPORTED);
  }
  Buffer buffer = TRY(Buffer::Zeroed(sizeof(EntryPoint32)));
  EntryPoint32 entry{};
  std::memcpy(entry.anchor, "_SM_", 4);
  entry.length = sizeof(EntryPoint32);
  entry.major = tables.major_version > 2 ? 2 : tables.major_version;
  entry.minor = tables.major_version > 2 ? 8 : tables.minor_version;
  entry.maximum_structure = tables.largest_structure;
  std::memcpy(entry.intermediate_anchor, "_DMI_", 5);
  entry.table_length = static_cast<uint16_t>(tables.structures.size());
  entry.table_address = static_cast<uint32_t>(address);
  entry.structure_count = tables.structure_count;
  entry.bcd_revision = static_cast<uint8_t>((entry.major << 4) | (entry.minor & 0xF));
  entry.intermediate_checksum =
      Checksum(reinterpret_cast<const uint8_t*>(&entry) + 0x10, sizeof(entry) - 0x10);
  entry.checksum = Checksum(reinterpret_cast<const uint8_t*>(&entry), 0x10);
  std::memcpy(buffer.data(), &entry, sizeof(entry));
  return buffer;
}

}  // namespace smbios
