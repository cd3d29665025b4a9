// The two directions between the block I/O protocol and disk::BlockDevice: a BlockDevice over a
// BlockIo that another driver installed, and the BlockIo protocol over a BlockDevice (a virtio or
// AHCI disk, a partition) for the drivers and loaders above it.
#pragma once

#include "base/protocol.h"
#include "platform/disk/block_device.h"
#include "uefi/block_io.h"

namespace disk {

class BlockIoDevice final : public BlockDevice {
 public:
  explicit BlockIoDevice(EFI_BLOCK_IO_PROTOCOL* io) : io_(io) {}

  uint32_t BlockSize() const override { return io_->Media->BlockSize; }
  uint64_t LastBlock() const override { return io_->Media->LastBlock; }
  bool ReadOnly() const override { return io_->Media->ReadOnly != FALSE; }
  Result<> Read(uint64_t lba, MutableByteView destination) override;
  Result<> Write(uint64_t lba, ByteView source) override;
  Result<> Flush() override;
  EFI_BLOCK_IO_PROTOCOL* Protocol() const { return io_; }

 private:
  EFI_BLOCK_IO_PROTOCOL* io_;
};

class BlockIoInstance {
 public:
  // `io_align` is what the device needs of a buffer's address (0 or 1: none).
  BlockIoInstance(BlockDevice& device, bool logical_partition, UINT32 io_align = 0);
  BlockIoInstance(const BlockIoInstance&) = delete;

  EFI_BLOCK_IO_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_BLOCK_IO_MEDIA& Media() { return media_; }

  EFI_STATUS Reset(BOOLEAN extended_verification);
  EFI_STATUS ReadBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer);
  EFI_STATUS WriteBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer);
  EFI_STATUS FlushBlocks();

 private:
  EFI_STATUS Check(UINT32 media_id, EFI_LBA lba, UINTN size, const void* buffer) const;

  BlockDevice& device_;
  EFI_BLOCK_IO_MEDIA media_;
  ProtocolInstance<EFI_BLOCK_IO_PROTOCOL> protocol_{
      this,
      {.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3,
       .Media = &media_,
       .Reset = Thunk<&BlockIoInstance::Reset>{},
       .ReadBlocks = Thunk<&BlockIoInstance::ReadBlocks>{},
       .WriteBlocks = Thunk<&BlockIoInstance::WriteBlocks>{},
       .FlushBlocks = Thunk<&BlockIoInstance::FlushBlocks>{}}};
};

}  // namespace disk
