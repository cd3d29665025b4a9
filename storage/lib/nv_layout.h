// Where the non-volatile volume lies in the writable flash and how it is divided: the variable
// store's firmware volume, the journal's working block and the spare area behind it. Offsets are
// from the flash base; every module that touches the volume takes them from here.
#pragma once

#include "base/bytes.h"
#include "uefi/pi/firmware_volume.h"

namespace nv {

inline constexpr UINT64 kFlashBase = 0xFFC00000;
inline constexpr UINT32 kBlockSize = 0x1000;
inline constexpr UINT32 kFlashBlocks = 0x400;

inline constexpr UINT32 kVolumeSize = 0x84000;
inline constexpr UINT32 kVolumeBlocks = kVolumeSize / kBlockSize;

inline constexpr UINT32 kVariableRegionSize = 0x40000;  // the variable store's firmware volume
inline constexpr UINT32 kJournalOffset = 0x41000;
inline constexpr UINT32 kJournalSize = 0x1000;
inline constexpr UINT32 kSpareOffset = 0x42000;
inline constexpr UINT32 kSpareSize = 0x42000;
static_assert(kSpareOffset + kSpareSize == kVolumeSize);

// The runtime variable driver's arena, taken from the operating system for good: the engine's
// buffers (the flash store's image and its rebuild copy, the volatile store, the spare's image
// during a rebuild) peak at about 1.6 MB while a rebuild runs; the host test of the moved engine
// works in an arena of this size.
inline constexpr UINT32 kRuntimeArenaSize = 0x200000;

inline constexpr UINT64 kJournalAddress = kFlashBase + kJournalOffset;
inline constexpr UINT64 kSpareAddress = kFlashBase + kSpareOffset;

// {FFF12B8D-7696-4C8B-A985-2747075B4F50}
inline constexpr EFI_GUID kNvDataVolumeGuid = {
    0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};

inline constexpr UINT32 kVolumeAttributes = 0x00040C36;

// The volume's firmware-volume header: its block map is one entry (inside the header) and the
// terminating entry of zeros.
struct [[gnu::packed]] VolumeHeader {
  EFI_FIRMWARE_VOLUME_HEADER Header;
  EFI_FV_BLOCK_MAP_ENTRY Terminator;
};
static_assert(sizeof(VolumeHeader) == 72);

// The sum of the 16-bit words of a header; a valid firmware-volume header sums to 0.
inline UINT16 Sum16(ByteView bytes) {
  UINT16 sum = 0;
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) sum += LoadFrom<UINT16>(bytes, at);
  return sum;
}

// The header of a freshly formatted volume, with its checksum.
inline VolumeHeader VolumeHeaderTemplate() {
  VolumeHeader volume = {};
  volume.Header.FileSystemGuid = kNvDataVolumeGuid;
  volume.Header.FvLength = kVolumeSize;
  volume.Header.Signature = EFI_FVH_SIGNATURE;
  volume.Header.Attributes = kVolumeAttributes;
  volume.Header.HeaderLength = sizeof(VolumeHeader);
  volume.Header.Revision = EFI_FVH_REVISION;
  volume.Header.BlockMap[0] = {kVolumeBlocks, kBlockSize};
  volume.Terminator = {0, 0};
  volume.Header.Checksum = static_cast<UINT16>(0 - Sum16(BytesOf(volume)));
  return volume;
}

// The store that a freshly formatted volume holds: right behind the volume header, to the end of
// the variable region.
inline constexpr UINT32 kStoreOffset = sizeof(VolumeHeader);
inline constexpr UINT32 kStoreSize = kVariableRegionSize - kStoreOffset;

}  // namespace nv
