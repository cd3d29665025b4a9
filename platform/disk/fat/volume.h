// A mounted FAT volume: its geometry, the file allocation table and a small cache of metadata
// sectors. Directory and file logic sit above it and reach the disk only through it.
//
// Metadata (FAT and directory sectors) goes through the cache and reaches the disk on Flush;
// file data goes straight to the device in whole-sector runs. Every copy of the FAT is written.
#pragma once

#include "base/buffer.h"
#include "base/vector.h"
#include "platform/disk/block_device.h"
#include "platform/disk/fat/layout.h"

namespace fat {

enum class FatType : uint8_t { kFat12 = 12, kFat16 = 16, kFat32 = 32 };

// The value Next() gives at the end of a chain.
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFF;

class Volume {
 public:
  // Reads and checks the boot sector. EFI_UNSUPPORTED when the device holds no FAT volume.
  static Result<Volume> Mount(disk::BlockDevice& device);

  Volume(Volume&&) = default;

  FatType Type() const { return type_; }
  uint32_t BytesPerSector() const { return bytes_per_sector_; }
  uint32_t ClusterSize() const { return bytes_per_sector_ * sectors_per_cluster_; }
  uint32_t ClusterCount() const { return cluster_count_; }
  uint64_t VolumeSize() const { return uint64_t{cluster_count_} * ClusterSize(); }
  bool ReadOnly() const { return device_->ReadOnly(); }
  // FAT32's root directory starts at this cluster; FAT12 and FAT16 have a fixed root area (0).
  uint32_t RootCluster() const { return root_cluster_; }
  uint64_t RootAreaSector() const { return root_area_sector_; }
  uint32_t RootAreaSectors() const { return root_area_sectors_; }

  // The cluster that follows `cluster` in its chain, or kEndOfChain. A free, reserved, bad or
  // out-of-range link is EFI_VOLUME_CORRUPTED, so a damaged chain cannot lead anywhere else.
  Result<uint32_t> Next(uint32_t cluster);
  // A new cluster, zero-filled when `zero` (directories need that), linked after `previous`
  // unless `previous` is 0. EFI_VOLUME_FULL when none is free.
  Result<uint32_t> Allocate(uint32_t previous, bool zero);
  // Frees `first` and every cluster after it.
  Result<> FreeChain(uint32_t first);
  // Ends the chain at `last`, freeing what followed.
  Result<> Truncate(uint32_t last);
  // Exact, counted from the FAT itself.
  Result<uint64_t> FreeBytes();

  uint64_t SectorOfCluster(uint32_t cluster) const {
    return data_sector_ + uint64_t{cluster - kFirstDataCluster} * sectors_per_cluster_;
  }
  bool IsValidCluster(uint32_t cluster) const {
    return cluster >= kFirstDataCluster && cluster < kFirstDataCluster + cluster_count_;
  }

  // Metadata bytes through the cache; the range may not cross a sector.
  Result<> ReadMetadata(uint64_t sector, uint32_t offset, MutableByteView bytes);
  Result<> WriteMetadata(uint64_t sector, uint32_t offset, ByteView bytes);
  // Whole sectors of file data, straight to the device.
  Result<> ReadSectors(uint64_t sector, MutableByteView bytes);
  Result<> WriteSectors(uint64_t sector, ByteView bytes);

  // Writes every changed cached sector (each FAT copy included) and flushes the device.
  Result<> Flush();

  // The label in the boot sector, 11 characters padded with blanks.
  Result<> ReadBootLabel(uint8_t (&label)[11]);
  Result<> WriteBootLabel(const uint8_t (&label)[11]);

 private:
  Volume() = default;

  struct CachedSector {
    uint64_t sector = 0;
    uint64_t last_use = 0;
    bool valid = false;
    bool dirty = false;
    Buffer bytes;
  };

  Result<uint32_t> ReadEntry(uint32_t cluster);
  Result<> WriteEntry(uint32_t cluster, uint32_t value);
  Result<CachedSector*> CacheSector(uint64_t sector);
  Result<> WriteBack(CachedSector& cached);
  Result<> ReadRaw(uint64_t sector, MutableByteView bytes);
  Result<> WriteRaw(uint64_t sector, ByteView bytes);
  Result<> CountFreeClusters();
  uint32_t EndOfChainValue() const;

  disk::BlockDevice* device_ = nullptr;
  FatType type_ = FatType::kFat12;
  uint32_t bytes_per_sector_ = 0;
  uint32_t sectors_per_cluster_ = 0;
  uint32_t blocks_per_sector_ = 0;
  uint64_t fat_sector_ = 0;
  uint32_t fat_sectors_ = 0;
  uint32_t fat_count_ = 0;
  uint64_t root_area_sector_ = 0;
  uint32_t root_area_sectors_ = 0;
  uint64_t data_sector_ = 0;
  uint32_t cluster_count_ = 0;
  uint32_t root_cluster_ = 0;
  uint32_t fs_info_sector_ = 0;
  uint32_t backup_boot_sector_ = 0;
  CachedSector* last_hit_ = nullptr;
  uint32_t next_free_hint_ = kFirstDataCluster;
  bool free_count_known_ = false;
  uint32_t free_clusters_ = 0;
  uint64_t use_clock_ = 0;
  Vector<CachedSector> cache_;
};

}  // namespace fat
