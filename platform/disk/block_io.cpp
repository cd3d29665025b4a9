#include "platform/disk/block_io.h"

#include <cstring>

#include "base/buffer.h"

namespace disk {
namespace {

bool Aligned(const void* buffer, UINT32 io_align) {
  return io_align <= 1 || (reinterpret_cast<uintptr_t>(buffer) & (io_align - 1)) == 0;
}

}  // namespace

Result<> BlockIoDevice::Read(uint64_t lba, MutableByteView destination) {
  if (!Aligned(destination.data(), io_->Media->IoAlign)) {
    // The device cannot take this buffer: go through one it can.
    Buffer bounce = TRY(Buffer::Allocate(destination.size() + io_->Media->IoAlign));
    uint8_t* aligned =
        bounce.data() + PaddingTo(reinterpret_cast<uintptr_t>(bounce.data()), io_->Media->IoAlign);
    TRY_STATUS(io_->ReadBlocks(io_, io_->Media->MediaId, lba, destination.size(), aligned));
    std::memcpy(destination.data(), aligned, destination.size());
    return {};
  }
  TRY_STATUS(
      io_->ReadBlocks(io_, io_->Media->MediaId, lba, destination.size(), destination.data()));
  return {};
}

Result<> BlockIoDevice::Write(uint64_t lba, ByteView source) {
  if (!Aligned(source.data(), io_->Media->IoAlign)) {
    Buffer bounce = TRY(Buffer::Allocate(source.size() + io_->Media->IoAlign));
    uint8_t* aligned =
        bounce.data() + PaddingTo(reinterpret_cast<uintptr_t>(bounce.data()), io_->Media->IoAlign);
    std::memcpy(aligned, source.data(), source.size());
    TRY_STATUS(io_->WriteBlocks(io_, io_->Media->MediaId, lba, source.size(), aligned));
    return {};
  }
  TRY_STATUS(io_->WriteBlocks(io_, io_->Media->MediaId, lba, source.size(),
                              const_cast<uint8_t*>(source.data())));
  return {};
}

Result<> BlockIoDevice::Flush() {
  TRY_STATUS(io_->FlushBlocks(io_));
  return {};
}

BlockIoInstance::BlockIoInstance(BlockDevice& device, bool logical_partition, UINT32 io_align)
    : device_(device) {
  media_ = {};
  media_.MediaId = 0;
  media_.MediaPresent = TRUE;
  media_.LogicalPartition = logical_partition ? TRUE : FALSE;
  media_.ReadOnly = device.ReadOnly() ? TRUE : FALSE;
  media_.WriteCaching = FALSE;
  media_.BlockSize = device.BlockSize();
  media_.IoAlign = io_align;
  media_.LastBlock = device.LastBlock();
  media_.LogicalBlocksPerPhysicalBlock = 1;
  media_.OptimalTransferLengthGranularity = 1;
}

EFI_STATUS BlockIoInstance::Reset(BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS BlockIoInstance::Check(UINT32 media_id, EFI_LBA lba, UINTN size,
                                  const void* buffer) const {
  if (media_id != media_.MediaId) return EFI_MEDIA_CHANGED;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (size % media_.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  if (!Aligned(buffer, media_.IoAlign)) return EFI_INVALID_PARAMETER;
  const uint64_t blocks = size / media_.BlockSize;
  if (lba > media_.LastBlock || blocks > media_.LastBlock - lba + 1) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS BlockIoInstance::ReadBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer) {
  if (size == 0) return media_id == media_.MediaId ? EFI_SUCCESS : EFI_MEDIA_CHANGED;
  if (const EFI_STATUS status = Check(media_id, lba, size, buffer); EFI_ERROR(status))
    return status;
  return StatusOf(device_.Read(lba, MutableByteView(static_cast<uint8_t*>(buffer), size)));
}

EFI_STATUS BlockIoInstance::WriteBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer) {
  if (media_.ReadOnly) return EFI_WRITE_PROTECTED;
  if (size == 0) return media_id == media_.MediaId ? EFI_SUCCESS : EFI_MEDIA_CHANGED;
  if (const EFI_STATUS status = Check(media_id, lba, size, buffer); EFI_ERROR(status))
    return status;
  return StatusOf(device_.Write(lba, ByteView(static_cast<uint8_t*>(buffer), size)));
}

EFI_STATUS BlockIoInstance::FlushBlocks() {
  if (media_.ReadOnly) return EFI_SUCCESS;
  return StatusOf(device_.Flush());
}

}  // namespace disk
