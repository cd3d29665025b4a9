/*
 * Mounts a FAT volume from its boot sector, then serves cluster chains, metadata bytes and
 * whole-sector data from the geometry worked out there. Chain calls such as Next, Allocate and
 * FreeChain go through ReadEntry and WriteEntry, which locate an entry in the first FAT and use
 * ReadMetadata and WriteMetadata on sectors that CacheSector holds. Changes stay in the cache
 * until WriteBack copies them out: on eviction, on Flush, or before an overlapping ReadSectors.
 * Allocate and FreeChain share the free count and the next-free hint, which Flush stores on FAT32.
 * A caller therefore has to finish its changes with Flush.
 */
#include "platform/disk/fat/volume.h"

#include <cstring>

namespace fat {
namespace {

// Whole sectors are held, so the cache takes 32 KiB with 512-byte sectors and 256 KiB with
// 4096-byte ones.
constexpr size_t kCacheSectors = 64;
constexpr uint32_t kFat12Mask = 0xFFF;
constexpr uint32_t kFat16Mask = 0xFFFF;

// Zero needs its own test because 0 & (0 - 1) is 0 as well. 512 & 511 is 0 and passes; 768 & 767
// is 512 and fails.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// The data area is what the reserved sectors, the FATs and the root area leave over. A floppy of
// 2880 sectors with 1 reserved sector, two FATs of 9 sectors and 224 root entries has 1 + 18 + 14
// = 33 metadata sectors, which leaves 2847 one-sector clusters and so FAT12.
Result<Volume> Volume::Mount(disk::BlockDevice& device) {
  const uint32_t block_size = device.BlockSize();
  // The boot signature ends at byte 512, so a smaller block would not hold what is loaded from
  // this single read.
  if (block_size < 512 || !IsPowerOfTwo(block_size)) return Failure(EFI_UNSUPPORTED);
  Buffer boot = TRY(Buffer::Allocate(block_size));
  TRY(device.Read(0, boot.MutableView()));
  const ByteView bytes = boot.View();
  const auto bpb = LoadFrom<BiosParameterBlock>(bytes);
  if (LoadFrom<uint16_t>(bytes, kBootSignatureOffset) != kBootSignature) {
    return Failure(EFI_UNSUPPORTED);
  }
  const uint32_t sector = bpb.bytes_per_sector;
  // A FAT sector must be a whole number of device blocks, since ReadRaw and WriteRaw turn sector
  // numbers into block numbers by multiplying: a 4096-byte sector on 512-byte blocks gives a
  // factor of 8.
  if (sector < 512 || sector > 4096 || !IsPowerOfTwo(sector) || sector % block_size != 0 ||
      !IsPowerOfTwo(bpb.sectors_per_cluster) || bpb.reserved_sectors == 0 || bpb.fat_count == 0 ||
      (bpb.jump[0] != 0xEB && bpb.jump[0] != 0xE9)) {
    return Failure(EFI_UNSUPPORTED);
  }
  // Loaded before the type is known. On FAT12 and FAT16 these bytes hold something else, so the
  // fields count only when fat_size_16 is 0 or the type turns out to be FAT32.
  const auto boot32 = LoadFrom<ExtendedBoot32>(bytes, kExtendedBootOffset);
  const uint32_t fat_sectors = bpb.fat_size_16 != 0 ? bpb.fat_size_16 : boot32.fat_size_32;
  const uint32_t total_sectors =
      bpb.total_sectors_16 != 0 ? bpb.total_sectors_16 : bpb.total_sectors_32;
  // Rounds up to whole sectors; an entry count of 0, as on FAT32, gives 0.
  const uint32_t root_sectors =
      (uint32_t{bpb.root_entry_count} * sizeof(DirectoryEntry) + sector - 1) / sector;
  const uint64_t metadata_sectors =
      uint64_t{bpb.reserved_sectors} + uint64_t{bpb.fat_count} * fat_sectors + root_sectors;
  const uint64_t device_sectors = (device.LastBlock() + 1) / (sector / block_size);
  // Refusing metadata that fills the volume also keeps the subtraction for the cluster count from
  // wrapping below zero.
  if (fat_sectors == 0 || metadata_sectors >= total_sectors || total_sectors > device_sectors) {
    return Failure(EFI_UNSUPPORTED);
  }

  Volume volume;
  volume.device_ = &device;
  volume.bytes_per_sector_ = sector;
  volume.blocks_per_sector_ = sector / block_size;
  volume.sectors_per_cluster_ = bpb.sectors_per_cluster;
  volume.fat_sector_ = bpb.reserved_sectors;
  volume.fat_sectors_ = fat_sectors;
  volume.fat_count_ = bpb.fat_count;
  volume.root_area_sector_ = bpb.reserved_sectors + uint64_t{bpb.fat_count} * fat_sectors;
  volume.root_area_sectors_ = root_sectors;
  volume.data_sector_ = metadata_sectors;
  volume.cluster_count_ =
      static_cast<uint32_t>((total_sectors - metadata_sectors) / bpb.sectors_per_cluster);
  // The type follows from the cluster count alone, as the FAT specification says.
  if (volume.cluster_count_ <= kFat12MaxClusters) {
    volume.type_ = FatType::kFat12;
  } else if (volume.cluster_count_ <= kFat16MaxClusters) {
    volume.type_ = FatType::kFat16;
  } else {
    volume.type_ = FatType::kFat32;
  }
  if (volume.type_ == FatType::kFat32) {
    // FAT32 keeps its root directory in a cluster chain, so a fixed root area contradicts the
    // type; FAT12 and FAT16 cannot do without one. IsValidCluster relies on cluster_count_, which
    // is set by now.
    if (bpb.root_entry_count != 0 || !volume.IsValidCluster(boot32.root_cluster)) {
      return Failure(EFI_UNSUPPORTED);
    }
    volume.root_cluster_ = boot32.root_cluster;
    volume.fs_info_sector_ = boot32.fs_info_sector;
    volume.backup_boot_sector_ = boot32.backup_boot_sector;
  } else if (bpb.root_entry_count == 0) {
    return Failure(EFI_UNSUPPORTED);
  }
  // The FAT must have an entry for every cluster.
  const uint64_t entries_needed = uint64_t{volume.cluster_count_} + kFirstDataCluster;
  // The enumerators of FatType are the entry widths in bits. The floppy above needs (2849 * 12 +
  // 7) / 8 = 4274 bytes, which fit in the 4608 of its FAT.
  const uint64_t entry_bits = static_cast<uint64_t>(volume.type_);
  if ((entries_needed * entry_bits + 7) / 8 > uint64_t{fat_sectors} * sector) {
    return Failure(EFI_UNSUPPORTED);
  }
  // The cache gets its full size here and does not grow later, so last_hit_ and the pointers from
  // CacheSector keep pointing at live elements.
  TRY(volume.cache_.Reserve(kCacheSectors));
  for (size_t i = 0; i < kCacheSectors; ++i) {
    TRY(volume.cache_.Append());
    volume.cache_.back().bytes = TRY(Buffer::Allocate(sector));
  }
  return volume;
}

// The lowest value that marks the end of a chain; Next accepts this one and anything above it. The
// bad-cluster mark lies one below, 0xFF7 on FAT12, and fails IsValidCluster instead.
uint32_t Volume::EndOfChainValue() const {
  switch (type_) {
    case FatType::kFat12:
      return 0xFF8;
    case FatType::kFat16:
      return 0xFFF8;
    case FatType::kFat32:
      return 0x0FFFFFF8;
  }
  return 0;
}

Result<uint32_t> Volume::ReadEntry(uint32_t cluster) {
  switch (type_) {
    case FatType::kFat12: {
      // Two FAT12 entries share three bytes, so entry n starts at byte n * 1.5, rounded down.
      // Cluster 4 takes the low 12 bits of bytes 6 and 7, cluster 5 the high 12 bits of bytes 7
      // and 8.
      const uint64_t offset = cluster + cluster / 2;
      uint8_t low = 0, high = 0;
      // The bytes are fetched one at a time because an entry can straddle two sectors, which
      // ReadMetadata refuses: with 512-byte sectors, cluster 341 has its bytes at 511 and 512.
      TRY(ReadMetadata(fat_sector_ + offset / bytes_per_sector_, offset % bytes_per_sector_,
                       MutableBytesOf(low)));
      TRY(ReadMetadata(fat_sector_ + (offset + 1) / bytes_per_sector_,
                       (offset + 1) % bytes_per_sector_, MutableBytesOf(high)));
      const uint32_t pair = low | (uint32_t{high} << 8);
      return (cluster & 1) ? pair >> 4 : pair & kFat12Mask;
    }
    case FatType::kFat16: {
      const uint64_t offset = uint64_t{cluster} * 2;
      uint16_t value = 0;
      TRY(ReadMetadata(fat_sector_ + offset / bytes_per_sector_, offset % bytes_per_sector_,
                       MutableBytesOf(value)));
      return value;
    }
    case FatType::kFat32: {
      const uint64_t offset = uint64_t{cluster} * 4;
      uint32_t value = 0;
      TRY(ReadMetadata(fat_sector_ + offset / bytes_per_sector_, offset % bytes_per_sector_,
                       MutableBytesOf(value)));
      return value & kFat32EntryMask;
    }
  }
  return Failure(EFI_VOLUME_CORRUPTED);
}

Result<> Volume::WriteEntry(uint32_t cluster, uint32_t value) {
  switch (type_) {
    case FatType::kFat12: {
      const uint64_t offset = cluster + cluster / 2;
      const uint64_t low_sector = fat_sector_ + offset / bytes_per_sector_;
      const uint64_t high_sector = fat_sector_ + (offset + 1) / bytes_per_sector_;
      uint8_t low = 0, high = 0;
      TRY(ReadMetadata(low_sector, offset % bytes_per_sector_, MutableBytesOf(low)));
      TRY(ReadMetadata(high_sector, (offset + 1) % bytes_per_sector_, MutableBytesOf(high)));
      uint32_t pair = low | (uint32_t{high} << 8);
      // The four bits that belong to the neighbouring entry must survive. Writing 0xABC for
      // cluster 5 over the pair 0x1237 keeps the 7 and gives 0xABC7.
      pair = (cluster & 1) ? (pair & 0x000F) | ((value & kFat12Mask) << 4)
                           : (pair & 0xF000) | (value & kFat12Mask);
      low = static_cast<uint8_t>(pair);
      high = static_cast<uint8_t>(pair >> 8);
      TRY(WriteMetadata(low_sector, offset % bytes_per_sector_, BytesOf(low)));
      return WriteMetadata(high_sector, (offset + 1) % bytes_per_sector_, BytesOf(high));
    }
    case FatType::kFat16: {
      const uint64_t offset = uint64_t{cluster} * 2;
      const auto entry = static_cast<uint16_t>(value & kFat16Mask);
      return WriteMetadata(fat_sector_ + offset / bytes_per_sector_, offset % bytes_per_sector_,
                           BytesOf(entry));
    }
    case FatType::kFat32: {
      const uint64_t offset = uint64_t{cluster} * 4;
      const uint64_t sector = fat_sector_ + offset / bytes_per_sector_;
      uint32_t entry = 0;
      TRY(ReadMetadata(sector, offset % bytes_per_sector_, MutableBytesOf(entry)));
      // The top four bits are reserved and kept as they are.
      entry = (entry & ~kFat32EntryMask) | (value & kFat32EntryMask);
      return WriteMetadata(sector, offset % bytes_per_sector_, BytesOf(entry));
    }
  }
  return Failure(EFI_VOLUME_CORRUPTED);
}

Result<uint32_t> Volume::Next(uint32_t cluster) {
  if (!IsValidCluster(cluster)) return Failure(EFI_VOLUME_CORRUPTED);
  // End marks are tested before the range check, which would otherwise reject them as corrupt.
  const uint32_t next = TRY(ReadEntry(cluster));
  if (next >= EndOfChainValue()) return kEndOfChain;
  if (!IsValidCluster(next)) return Failure(EFI_VOLUME_CORRUPTED);
  return next;
}

// Scans the whole FAT once, and later calls return at once. The members are set after the scan, so
// a failed read leaves the count unknown and the next call starts again.
Result<> Volume::CountFreeClusters() {
  if (free_count_known_) return {};
  uint32_t free = 0;
  for (uint32_t cluster = kFirstDataCluster; cluster < kFirstDataCluster + cluster_count_;
       ++cluster) {
    if (TRY(ReadEntry(cluster)) == 0) ++free;
  }
  free_clusters_ = free;
  free_count_known_ = true;
  return {};
}

Result<uint64_t> Volume::FreeBytes() {
  TRY(CountFreeClusters());
  return uint64_t{free_clusters_} * ClusterSize();
}

Result<uint32_t> Volume::Allocate(uint32_t previous, bool zero) {
  if (ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  // The count has to be known before it is tested here and lowered below.
  TRY(CountFreeClusters());
  if (free_clusters_ == 0) return Failure(EFI_VOLUME_FULL);
  // The search starts at the hint and wraps to cluster 2 at the end of the volume. The hint may
  // lie one past the last cluster, because it is set to cluster + 1; the range check in the loop
  // handles that too.
  uint32_t cluster = next_free_hint_;
  for (uint32_t tried = 0; tried < cluster_count_; ++tried, ++cluster) {
    if (!IsValidCluster(cluster)) cluster = kFirstDataCluster;
    if (TRY(ReadEntry(cluster)) != 0) continue;
    if (zero) {
      // Zeroing comes first, so if it fails the FAT still shows the cluster as free.
      Buffer zeros = TRY(Buffer::Zeroed(ClusterSize()));
      TRY(WriteSectors(SectorOfCluster(cluster), zeros.View()));
    }
    // The new cluster ends its chain before anything points at it, so a cut-off write leaves
    // at worst a lost cluster, never a chain into free space.
    TRY(WriteEntry(cluster, EndOfChainValue() | 0x7));
    if (previous != 0) TRY(WriteEntry(previous, cluster));
    --free_clusters_;
    next_free_hint_ = cluster + 1;
    return cluster;
  }
  return Failure(EFI_VOLUME_FULL);
}

Result<> Volume::FreeChain(uint32_t first) {
  uint32_t cluster = first;
  // A chain is never longer than the volume; a longer one is a loop.
  for (uint32_t steps = 0; cluster != kEndOfChain; ++steps) {
    if (steps > cluster_count_) return Failure(EFI_VOLUME_CORRUPTED);
    // The link must be read before the entry is cleared, or the rest of the chain would be lost.
    const uint32_t next = TRY(Next(cluster));
    TRY(WriteEntry(cluster, 0));
    // While the count is unknown there is nothing to adjust; a later scan will see the cleared
    // entry.
    if (free_count_known_) ++free_clusters_;
    if (cluster < next_free_hint_) next_free_hint_ = cluster;
    cluster = next;
  }
  return {};
}

Result<> Volume::Truncate(uint32_t last) {
  const uint32_t rest = TRY(Next(last));
  // The chain is cut before the tail is freed, so if FreeChain fails partway, `last` no longer
  // leads into freed clusters.
  TRY(WriteEntry(last, EndOfChainValue() | 0x7));
  if (rest != kEndOfChain) TRY(FreeChain(rest));
  return {};
}

// Returns the cached copy, or loads the sector over an unused slot or else the least recently used
// one. The pointer is good until a later call reuses the slot, so callers copy their bytes at
// once.
Result<Volume::CachedSector*> Volume::CacheSector(uint64_t sector) {
  // Walks through the FAT and directories touch one sector many times in a row.
  if (last_hit_ != nullptr && last_hit_->valid && last_hit_->sector == sector) return last_hit_;
  CachedSector* victim = nullptr;
  for (CachedSector& cached : cache_) {
    if (cached.valid && cached.sector == sector) {
      cached.last_use = ++use_clock_;
      last_hit_ = &cached;
      return &cached;
    }
    // An unused slot beats a used one, and once chosen it is not displaced by a valid slot. The
    // scan still runs to the end, because the wanted sector may sit in a later slot.
    if (victim == nullptr || !cached.valid ||
        (victim->valid && cached.last_use < victim->last_use)) {
      victim = &cached;
    }
  }
  // If this write fails, the slot stays valid and dirty and its changes are kept.
  if (victim->valid && victim->dirty) TRY(WriteBack(*victim));
  // Marked invalid before the read, so a failed read cannot leave the slot passing for its old
  // sector.
  victim->valid = false;
  TRY(ReadRaw(sector, victim->bytes.MutableView()));
  victim->sector = sector;
  victim->valid = true;
  victim->dirty = false;
  victim->last_use = ++use_clock_;
  last_hit_ = victim;
  return victim;
}

// Entries are edited in the first FAT, and the other copies are brought into line here. With the
// FAT at sector 32, 1000 sectors long and kept twice, sector 40 is written to 40 and 1040. A
// failure leaves the slot dirty, so a later attempt writes the copies again.
Result<> Volume::WriteBack(CachedSector& cached) {
  const bool in_fat = cached.sector >= fat_sector_ && cached.sector < fat_sector_ + fat_sectors_;
  if (in_fat) {
    for (uint32_t copy = 0; copy < fat_count_; ++copy) {
      TRY(WriteRaw(cached.sector + uint64_t{copy} * fat_sectors_, cached.bytes.View()));
    }
  } else {
    TRY(WriteRaw(cached.sector, cached.bytes.View()));
  }
  cached.dirty = false;
  return {};
}

Result<> Volume::ReadMetadata(uint64_t sector, uint32_t offset, MutableByteView bytes) {
  if (offset + bytes.size() > bytes_per_sector_) return Failure(EFI_INVALID_PARAMETER);
  CachedSector* cached = TRY(CacheSector(sector));
  std::memcpy(bytes.data(), cached->bytes.data() + offset, bytes.size());
  return {};
}

Result<> Volume::WriteMetadata(uint64_t sector, uint32_t offset, ByteView bytes) {
  if (ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  if (offset + bytes.size() > bytes_per_sector_) return Failure(EFI_INVALID_PARAMETER);
  CachedSector* cached = TRY(CacheSector(sector));
  std::memcpy(cached->bytes.data() + offset, bytes.data(), bytes.size());
  cached->dirty = true;
  return {};
}

Result<> Volume::ReadSectors(uint64_t sector, MutableByteView bytes) {
  const uint64_t count = bytes.size() / bytes_per_sector_;
  // A changed metadata sector in this range must reach the disk first.
  for (CachedSector& cached : cache_) {
    if (cached.valid && cached.dirty && cached.sector >= sector && cached.sector < sector + count) {
      TRY(WriteBack(cached));
    }
  }
  return ReadRaw(sector, bytes);
}

Result<> Volume::WriteSectors(uint64_t sector, ByteView bytes) {
  if (ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  // The cached copies are dropped only after the write succeeds. Dropping dirty ones matters when
  // a freed directory cluster is reused for file data: writing back the old sector later would
  // overwrite the new contents.
  TRY(WriteRaw(sector, bytes));
  const uint64_t count = bytes.size() / bytes_per_sector_;
  for (CachedSector& cached : cache_) {
    if (cached.valid && cached.sector >= sector && cached.sector < sector + count) {
      cached.valid = false;
      cached.dirty = false;
    }
  }
  return {};
}

Result<> Volume::ReadRaw(uint64_t sector, MutableByteView bytes) {
  if (bytes.size() % bytes_per_sector_ != 0) return Failure(EFI_INVALID_PARAMETER);
  return device_->Read(sector * blocks_per_sector_, bytes);
}

Result<> Volume::WriteRaw(uint64_t sector, ByteView bytes) {
  if (bytes.size() % bytes_per_sector_ != 0) return Failure(EFI_INVALID_PARAMETER);
  return device_->Write(sector * blocks_per_sector_, bytes);
}

Result<> Volume::Flush() {
  for (CachedSector& cached : cache_) {
    if (cached.valid && cached.dirty) TRY(WriteBack(cached));
  }
  // Skipped unless the clusters were counted, as free_clusters_ would otherwise hold no real
  // total.
  if (type_ == FatType::kFat32 && free_count_known_ && fs_info_sector_ != 0 && !ReadOnly()) {
    FsInfo info;
    TRY(ReadMetadata(fs_info_sector_, 0, MutableBytesOf(info)));
    // Without both signatures the sector is left untouched, as it may not be an FSInfo record.
    if (info.lead_signature == kFsInfoLeadSignature &&
        info.structure_signature == kFsInfoStructureSignature) {
      info.free_count = free_clusters_;
      info.next_free = next_free_hint_;
      TRY(WriteMetadata(fs_info_sector_, 0, BytesOf(info)));
      // WriteMetadata changed only the cache, so a second pass is needed before the device is
      // flushed.
      for (CachedSector& cached : cache_) {
        if (cached.valid && cached.dirty) TRY(WriteBack(cached));
      }
    }
  }
  return device_->Flush();
}

// The label sits behind a different record for each layout: at byte 36 + 35 = 71 on FAT32 and 36 +
// 7 = 43 on FAT12 and FAT16.
Result<> Volume::ReadBootLabel(uint8_t (&label)[11]) {
  const size_t offset =
      kExtendedBootOffset + (type_ == FatType::kFat32 ? offsetof(ExtendedBoot32, volume_label)
                                                      : offsetof(ExtendedBoot16, volume_label));
  return ReadMetadata(0, offset, MutableByteView(label, sizeof(label)));
}

Result<> Volume::WriteBootLabel(const uint8_t (&label)[11]) {
  const size_t offset =
      kExtendedBootOffset + (type_ == FatType::kFat32 ? offsetof(ExtendedBoot32, volume_label)
                                                      : offsetof(ExtendedBoot16, volume_label));
  TRY(WriteMetadata(0, offset, ByteView(label, sizeof(label))));
  // FAT32 keeps a copy of the boot sector, which must stay the same.
  if (type_ == FatType::kFat32 && backup_boot_sector_ != 0 && backup_boot_sector_ < fat_sector_) {
    TRY(WriteMetadata(backup_boot_sector_, offset, ByteView(label, sizeof(label))));
  }
  return {};
}

}  // namespace fat
