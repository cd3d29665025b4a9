/*
 * Turns the table at the start of the flash into a checked list of volumes and unpacks one at a
 * time into RAM. Parse admits an entry only after its bounds, size and role pass, and UnpackVolume
 * checks the bounds again along with the packed bytes' CRC before it writes.
 */
#include "base/formats/packed_volumes.h"

#include <cstring>

#include "base/checksum/crc32.h"

namespace {

bool Fits(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

}  // namespace

Result<PackedVolumes> PackedVolumes::Parse(ByteView flash) {
  ByteReader reader(flash);
  const auto table = reader.Read<PackedVolumeTable>();
  if (!table || table->Signature != kPackedVolumeSignature) return Failure(EFI_NOT_FOUND);
  if (table->Count > kMaxPackedVolumes) return Failure(EFI_VOLUME_CORRUPTED);
  // Take leaves the reader just past the entries, and that offset is the lowest at which packed
  // bytes may start.
  const ByteView entries = TRY(reader.Take(table->Count * sizeof(PackedVolume)));
  if (Crc32(entries) != table->EntriesCrc32) return Failure(EFI_VOLUME_CORRUPTED);

  PackedVolumes volumes;
  for (uint32_t index = 0; index < table->Count; ++index) {
    const auto volume = LoadFrom<PackedVolume>(entries, index * sizeof(PackedVolume));
    const bool inside = volume.PackedOffset >= reader.Offset() &&
                        Fits(volume.PackedOffset, volume.PackedSize, flash.size());
    const bool sized =
        volume.Method != PackMethod::kStored || volume.PackedSize <= volume.UnpackedSize;
    // Find sees only the entries accepted so far, so it succeeds here exactly when the role is a
    // repeat.
    if (!inside || !sized || volumes.Find(volume.Role)) return Failure(EFI_VOLUME_CORRUPTED);
    volumes.entries_[volumes.count_++] = volume;
  }
  return volumes;
}

Result<PackedVolume> PackedVolumes::Find(VolumeRole role) const {
  for (uint32_t index = 0; index < count_; ++index) {
    if (entries_[index].Role == role) return entries_[index];
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> UnpackVolume(ByteView flash, const PackedVolume& volume, MutableByteView destination,
                      ZstdDecoder& zstd) {
  if (destination.size() != volume.UnpackedSize ||
      !Fits(volume.PackedOffset, volume.PackedSize, flash.size())) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const ByteView packed = PackedBytes(flash, volume);
  if (Crc32(packed) != volume.PackedCrc32) return Failure(EFI_CRC_ERROR);
  switch (volume.Method) {
    case PackMethod::kStored:
      if (packed.size() > destination.size()) return Failure(EFI_VOLUME_CORRUPTED);
      std::memcpy(destination.data(), packed.data(), packed.size());
      // A stored volume of 0x3000 bytes unpacked to 0x4000 gets 0x1000 bytes of 0xFF at its end.
      std::memset(destination.data() + packed.size(), kErasedFlashByte,
                  destination.size() - packed.size());
      return {};
    case PackMethod::kZstd:
      if (TRY(zstd.Decode(packed, destination)) != destination.size()) {
        return Failure(EFI_VOLUME_CORRUPTED);
      }
      return {};
  }
  // Parse lets unknown method values through, and they end up here.
  return Failure(EFI_UNSUPPORTED);
}
