// The drivers that stand between a disk's block I/O and its files: disk I/O on every block
// device, a child with its own block I/O for each partition, and a simple file system on each
// FAT volume. They layer as the UEFI driver model has them, so that programs written elsewhere
// find disk I/O beside every block I/O and can stack on either.
#pragma once

#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/disk/block_io.h"
#include "platform/disk/fat/file_protocol.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"

namespace disk {

// Byte-addressed reads and writes over a block device.
class DiskIoInstance {
 public:
  explicit DiskIoInstance(EFI_BLOCK_IO_PROTOCOL* io) : io_(io), device_(io) {}

  EFI_DISK_IO_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_STATUS ReadDisk(UINT32 media_id, UINT64 offset, UINTN size, void* buffer);
  EFI_STATUS WriteDisk(UINT32 media_id, UINT64 offset, UINTN size, void* buffer);

 private:
  Result<> Transfer(UINT64 offset, UINTN size, uint8_t* buffer, bool write);

  EFI_BLOCK_IO_PROTOCOL* io_;
  BlockIoDevice device_;
  ProtocolInstance<EFI_DISK_IO_PROTOCOL> protocol_{
      this,
      {.Revision = EFI_DISK_IO_PROTOCOL_REVISION,
       .ReadDisk = Thunk<&DiskIoInstance::ReadDisk>{},
       .WriteDisk = Thunk<&DiskIoInstance::WriteDisk>{}}};
};

class DiskIoDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  DiskIoDriver() : UefiDriver(kVersion, u"Disk I/O") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Bound {
    EFI_HANDLE controller;
    Owned<DiskIoInstance> instance;
  };
  Vector<Bound> bound_;
};

// A partition of a disk as a block device of its own.
class PartitionDevice final : public BlockDevice {
 public:
  PartitionDevice(EFI_BLOCK_IO_PROTOCOL* parent, uint64_t start, uint64_t blocks)
      : parent_(parent), start_(start), blocks_(blocks) {}
  uint32_t BlockSize() const override { return parent_.BlockSize(); }
  uint64_t LastBlock() const override { return blocks_ - 1; }
  bool ReadOnly() const override { return parent_.ReadOnly(); }
  Result<> Read(uint64_t lba, MutableByteView destination) override;
  Result<> Write(uint64_t lba, ByteView source) override;
  Result<> Flush() override { return parent_.Flush(); }

 private:
  bool Inside(uint64_t lba, size_t bytes) const;

  BlockIoDevice parent_;
  uint64_t start_;
  uint64_t blocks_;
};

class PartitionDriver final : public UefiDriver {
 public:
  // Tried before the file system, which would otherwise take a partitioned disk's first blocks.
  static constexpr UINT32 kVersion = 0x20;
  PartitionDriver() : UefiDriver(kVersion, u"Partitions") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Child {
    EFI_HANDLE controller;
    EFI_HANDLE handle;
    Owned<PartitionDevice> device;
    Owned<BlockIoInstance> block_io;
    Owned<DiskIoInstance> disk_io;
    Buffer device_path;
  };
  Result<> AddChild(EFI_HANDLE controller, EFI_BLOCK_IO_PROTOCOL* parent,
                    EFI_DEVICE_PATH_PROTOCOL* parent_path, const HARDDRIVE_DEVICE_PATH& node,
                    uint64_t start, uint64_t blocks);
  Result<> RemoveChild(size_t index);

  Vector<Child> children_;
};

class FatDriver final : public UefiDriver, fat::Clock {
 public:
  static constexpr UINT32 kVersion = 0x10;
  FatDriver() : UefiDriver(kVersion, u"FAT file system") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  fat::Timestamp Now() override;

  struct Mounted {
    EFI_HANDLE controller;
    Owned<BlockIoDevice> device;
    Owned<fat::FileSystem> files;
    Owned<fat::SimpleFileSystem> volume;
  };
  Vector<Mounted> mounted_;
};

}  // namespace disk
