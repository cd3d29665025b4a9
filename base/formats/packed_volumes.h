// The table of packed firmware volumes at the start of the code flash, which the security phase
// reads to unpack each volume into RAM. The image builder writes it; this reader is shared.
//
//   flash offset 0   PackedVolumeTable, then `Count` PackedVolume entries
//   after them       each volume's packed bytes, 16-byte aligned, in table order
//   ...              erased flash (0xFF)
//   top 64 KB        the security phase
//
// A stored volume keeps its leading bytes and is filled up with erased-flash bytes to its size; a
// zstd volume is one zstd frame. A CRC-32 covers the entries and another each volume's packed
// bytes, so a damaged flash is refused before anything is unpacked.
#pragma once

#include "base/bytes.h"

inline constexpr uint64_t kPackedVolumeSignature = 0x4B4341504152455A;  // "ZERAPACK"
inline constexpr uint32_t kMaxPackedVolumes = 8;
inline constexpr uint32_t kPackedVolumeAlignment = 16;
inline constexpr uint8_t kErasedFlashByte = 0xFF;

enum class VolumeRole : uint32_t {
  kBoot = 1,  // the PEI volume, where the security phase finds the PEI foundation
  kDxe = 2,   // the DXE volume, which the DXE loader reads
};

enum class PackMethod : uint32_t {
  kStored = 0,
  kZstd = 1,
};

struct PackedVolumeTable {
  UINT64 Signature;
  UINT32 Count;
  UINT32 EntriesCrc32;  // of the Count entries that follow
};
static_assert(sizeof(PackedVolumeTable) == 16);

struct PackedVolume {
  VolumeRole Role;
  PackMethod Method;
  UINT64 Destination;  // physical address of the unpacked volume
  UINT32 UnpackedSize;
  UINT32 PackedOffset;  // from the start of the flash
  UINT32 PackedSize;
  UINT32 PackedCrc32;
};
static_assert(sizeof(PackedVolume) == 32);
static_assert(offsetof(PackedVolume, Destination) == 8);

// The bytes of a volume as they lie in flash.
inline ByteView PackedBytes(ByteView flash, const PackedVolume& volume) {
  return flash.subspan(volume.PackedOffset, volume.PackedSize);
}

// The checked table: every entry's packed bytes lie inside `flash`, stored volumes are no larger
// packed than unpacked, no two entries share a role. EFI_NOT_FOUND without a table,
// EFI_VOLUME_CORRUPTED for a damaged one.
class PackedVolumes {
 public:
  static Result<PackedVolumes> Parse(ByteView flash);

  uint32_t Count() const { return count_; }
  const PackedVolume& operator[](uint32_t index) const { return entries_[index]; }
  // EFI_NOT_FOUND when the flash has no volume of this role.
  Result<PackedVolume> Find(VolumeRole role) const;

 private:
  PackedVolume entries_[kMaxPackedVolumes] = {};
  uint32_t count_ = 0;
};

// A GUID-defined section whose data is one zstd frame of the sections it stands for (with their
// size in the frame header); it needs processing. The DXE core unpacks it when it reads the file,
// so a large image that a boot seldom loads costs the security phase only a copy of its packed
// bytes. {5B8E2D47-91C3-4A6F-B0E8-7D24C6A1F395}
inline constexpr EFI_GUID kZstdSectionGuid = {
    0x5B8E2D47, 0x91C3, 0x4A6F, {0xB0, 0xE8, 0x7D, 0x24, 0xC6, 0xA1, 0xF3, 0x95}};

// What unpacks a zstd frame; each phase or tool brings its own, the security phase one that
// needs no heap.
class ZstdDecoder {
 public:
  // Decodes one frame into `out`, returning the bytes written.
  virtual Result<size_t> Decode(ByteView frame, MutableByteView out) = 0;

 protected:
  ~ZstdDecoder() = default;
};

// Checks a volume's packed bytes against their CRC and unpacks them into `destination`, which
// must be exactly the unpacked size. EFI_CRC_ERROR for damaged bytes, EFI_VOLUME_CORRUPTED when
// the unpacked size comes out different, EFI_UNSUPPORTED for an unknown method.
Result<> UnpackVolume(ByteView flash, const PackedVolume& volume, MutableByteView destination,
                      ZstdDecoder& zstd);
