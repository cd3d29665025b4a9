// The flash block service: the non-volatile volume of the writable flash as a firmware-volume
// block device. At start it checks the volume header and formats a blank or damaged volume,
// unless the journal shows that a rebuild of the store was cut short: then the spare holds the
// new store and the fault-tolerant write finishes the copy, so nothing is erased.
#pragma once

#include "base/buffer.h"
#include "storage/lib/address_mover.h"
#include "storage/lib/flash_medium.h"
#include "storage/lib/nv_layout.h"

namespace nv {

// {D326D041-BD31-4C01-B5A8-628BE87F0653}: the SMM protocol through which other drivers reach it.
inline constexpr EFI_GUID kSmmFlashBlockGuid = {
    0xD326D041, 0xBD31, 0x4C01, {0xB5, 0xA8, 0x62, 0x8B, 0xE8, 0x7F, 0x06, 0x53}};

class FlashBlockDevice final : public FlashBlocks {
 public:
  // Checks or formats the volume on `medium`, whose offset 0 is at `base`; a store it formats has
  // the authenticated record layout or the plain one.
  static Result<Owned<FlashBlockDevice>> Start(FlashMedium& medium, UINT64 base = kFlashBase,
                                               bool authenticated = true);

  UINT32 GetAttributes() override;
  Result<UINT32> SetAttributes(UINT32 attributes) override;
  UINT64 GetPhysicalAddress() override { return base_; }
  Result<BlockRun> GetBlockSize(EFI_LBA lba) override;
  Result<> Read(EFI_LBA lba, UINTN offset, MutableByteView out) override;
  Result<> Write(EFI_LBA lba, UINTN offset, ByteView bytes) override;
  Result<> EraseBlocks(std::span<const EraseRange> ranges) override;

  // The device path of the instance: a memory-mapped node over the volume, or a firmware-volume
  // node when the header names the volume in an extension header; then the end node.
  ByteView DevicePath() const { return {device_path_, device_path_size_}; }
  const EFI_FIRMWARE_VOLUME_HEADER& VolumeHeader() const;
  UINT32 VolumeBlocks() const { return volume_blocks_; }

  // The medium is moved by its owner; the physical address stays what the device reports.
  void MoveAddresses(const AddressMover& move) {
    move.Vtable(*this);
    move(medium_);
    header_.MoveAddress(move);
  }

  FlashBlockDevice(FlashMedium& medium, UINT64 base) : medium_(&medium), base_(base) {}

 private:
  Result<> FormatVolume();
  Result<> AdoptHeader(ByteView header);
  void BuildDevicePath(ByteView header);
  Result<> EraseBlock(UINT64 block);
  UINT64 OffsetOf(EFI_LBA lba, UINTN offset) const { return lba * kBlockSize + offset; }

  FlashMedium* medium_;
  UINT64 base_;
  Buffer header_;  // the volume's firmware-volume header, HeaderLength bytes
  UINT32 volume_blocks_ = 0;
  uint8_t device_path_[28] = {};
  size_t device_path_size_ = 0;
  bool authenticated_ = true;
};

// What a volume header at the start of the flash is worth.
enum class VolumeHeaderCheck { kValid, kInvalid, kWrongSize };
VolumeHeaderCheck CheckVolumeHeader(ByteView header);

}  // namespace nv
