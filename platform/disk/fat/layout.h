// The on-disk records of the FAT file system (FAT12, FAT16 and FAT32) as Microsoft's FAT
// specification lays them out: the boot sector's parameter block, the FAT32 FSInfo sector and
// the 32-byte directory entries, short and long.
#pragma once

#include "uefi/base_types.h"

namespace fat {

struct [[gnu::packed]] BiosParameterBlock {
  uint8_t jump[3];
  uint8_t oem_name[8];
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint16_t reserved_sectors;
  uint8_t fat_count;
  uint16_t root_entry_count;
  uint16_t total_sectors_16;
  uint8_t media;
  uint16_t fat_size_16;
  uint16_t sectors_per_track;
  uint16_t head_count;
  uint32_t hidden_sectors;
  uint32_t total_sectors_32;
};
static_assert(sizeof(BiosParameterBlock) == 36);

// What follows the parameter block on FAT12 and FAT16.
struct [[gnu::packed]] ExtendedBoot16 {
  uint8_t drive_number;
  uint8_t reserved;
  uint8_t boot_signature;
  uint32_t volume_id;
  uint8_t volume_label[11];
  uint8_t file_system_type[8];
};
static_assert(sizeof(ExtendedBoot16) == 26);

// What follows the parameter block on FAT32.
struct [[gnu::packed]] ExtendedBoot32 {
  uint32_t fat_size_32;
  uint16_t extended_flags;
  uint16_t file_system_version;
  uint32_t root_cluster;
  uint16_t fs_info_sector;
  uint16_t backup_boot_sector;
  uint8_t reserved[12];
  uint8_t drive_number;
  uint8_t reserved1;
  uint8_t boot_signature;
  uint32_t volume_id;
  uint8_t volume_label[11];
  uint8_t file_system_type[8];
};
static_assert(sizeof(ExtendedBoot32) == 54);

inline constexpr size_t kExtendedBootOffset = sizeof(BiosParameterBlock);
inline constexpr size_t kBootSignatureOffset = 510;
inline constexpr uint16_t kBootSignature = 0xAA55;
inline constexpr uint8_t kExtendedBootSignature = 0x29;

struct [[gnu::packed]] FsInfo {
  uint32_t lead_signature;
  uint8_t reserved1[480];
  uint32_t structure_signature;
  uint32_t free_count;
  uint32_t next_free;
  uint8_t reserved2[12];
  uint32_t trail_signature;
};
static_assert(sizeof(FsInfo) == 512);
inline constexpr uint32_t kFsInfoLeadSignature = 0x41615252;
inline constexpr uint32_t kFsInfoStructureSignature = 0x61417272;
inline constexpr uint32_t kFsInfoTrailSignature = 0xAA550000;
inline constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;

inline constexpr uint8_t kAttributeReadOnly = 0x01;
inline constexpr uint8_t kAttributeHidden = 0x02;
inline constexpr uint8_t kAttributeSystem = 0x04;
inline constexpr uint8_t kAttributeVolumeId = 0x08;
inline constexpr uint8_t kAttributeDirectory = 0x10;
inline constexpr uint8_t kAttributeArchive = 0x20;
inline constexpr uint8_t kAttributeLongName = 0x0F;
inline constexpr uint8_t kAttributeLongNameMask = 0x3F;

struct [[gnu::packed]] DirectoryEntry {
  uint8_t name[11];
  uint8_t attributes;
  uint8_t case_flags;  // bit 3: base name in lower case, bit 4: extension in lower case
  uint8_t creation_tenths;
  uint16_t creation_time;
  uint16_t creation_date;
  uint16_t access_date;
  uint16_t first_cluster_high;
  uint16_t write_time;
  uint16_t write_date;
  uint16_t first_cluster_low;
  uint32_t file_size;
};
static_assert(sizeof(DirectoryEntry) == 32);

struct [[gnu::packed]] LongNameEntry {
  uint8_t order;
  uint16_t name1[5];
  uint8_t attributes;
  uint8_t type;
  uint8_t checksum;
  uint16_t name2[6];
  uint16_t first_cluster_low;
  uint16_t name3[2];
};
static_assert(sizeof(LongNameEntry) == 32);

inline constexpr uint8_t kEntryFree = 0xE5;
inline constexpr uint8_t kEntryEnd = 0x00;
// A short name whose first byte is 0xE5 is stored with 0x05 in its place.
inline constexpr uint8_t kKanjiLeadByteStandIn = 0x05;
inline constexpr uint8_t kLastLongEntry = 0x40;
inline constexpr uint8_t kLongOrderMask = 0x1F;
inline constexpr int kCharactersPerLongEntry = 13;
inline constexpr int kMaxLongNameLength = 255;
inline constexpr uint8_t kLowerCaseBase = 0x08;
inline constexpr uint8_t kLowerCaseExtension = 0x10;

inline constexpr uint32_t kFat12MaxClusters = 4084;
inline constexpr uint32_t kFat16MaxClusters = 65524;
inline constexpr uint32_t kFirstDataCluster = 2;
inline constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;

// Checksum of an 11-byte short name, which every long entry of its set carries.
constexpr uint8_t ShortNameChecksum(const uint8_t (&name)[11]) {
  uint8_t sum = 0;
  for (uint8_t byte : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
  return sum;
}

}  // namespace fat
