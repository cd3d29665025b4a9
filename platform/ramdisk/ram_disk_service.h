// MemoryVolume's disks: EFI_RAM_DISK_PROTOCOL registers a range of memory as a disk with block
// I/O, block I/O 2 and a device path that ends in a RAM-disk node, and unregisters it again.
// Disks in reserved memory are also described in the NFIT once the ACPI protocols are known.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/device_path/owned_path.h"
#include "base/protocol.h"
#include "base/vector.h"
#include "platform/ramdisk/acpi_publication.h"
#include "uefi/block_io.h"
#include "uefi/hii_ifr.h"
#include "uefi/ram_disk.h"

namespace ramdisk {

// The driver's private GUID: the name of its firmware file, and the protocol through which a
// second copy of the driver or its unload finds the form state.
inline constexpr EFI_GUID kRamDiskPrivateGuid = {
    0x28A03FF4, 0x12B3, 0x4305, {0xA4, 0x17, 0xBB, 0x1A, 0x4F, 0x94, 0x08, 0x1E}};

// The largest of 512, 256, ..., 1 that divides the size.
UINT32 BlockSizeFor(UINT64 size);

class RamDisk {
 public:
  RamDisk(UINT64 start, UINT64 size, const EFI_GUID& type, OwnedDevicePath path);
  RamDisk(const RamDisk&) = delete;
  RamDisk& operator=(const RamDisk&) = delete;

  UINT64 Start() const { return start_; }
  UINT64 Size() const { return size_; }
  UINT64 End() const { return start_ + size_ - 1; }
  const EFI_GUID& Type() const { return type_; }
  NfitRange Range() const { return {type_, start_, size_}; }
  const OwnedDevicePath& Path() const { return path_; }
  EFI_HANDLE Handle() const { return handle_; }
  const EFI_BLOCK_IO_MEDIA& Media() const { return media_; }
  EFI_BLOCK_IO_PROTOCOL* BlockIo() { return block_io_.get(); }
  EFI_BLOCK_IO2_PROTOCOL* BlockIo2() { return block_io2_.get(); }

  Result<> InstallProtocols();
  Result<> UninstallProtocols();

  // The memory is pool this driver allocated, returned when the disk goes.
  bool driver_allocated = false;
  bool in_nfit = false;
  // The disk's row on the configuration form, and whether it is ticked for removal.
  EFI_QUESTION_ID question = 0;
  bool remove_selected = false;

 private:
  EFI_STATUS Reset(BOOLEAN extended_verification);
  EFI_STATUS ReadBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer);
  EFI_STATUS WriteBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer);
  EFI_STATUS FlushBlocks();
  EFI_STATUS ResetEx(BOOLEAN extended_verification);
  EFI_STATUS ReadBlocksEx(UINT32 media_id, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token, UINTN size,
                          void* buffer);
  EFI_STATUS WriteBlocksEx(UINT32 media_id, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token, UINTN size,
                           void* buffer);
  EFI_STATUS FlushBlocksEx(EFI_BLOCK_IO2_TOKEN* token);
  // The checks both directions share; the disk bytes of the request when they pass.
  Result<UINT8*> Locate(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer, bool write);

  UINT64 start_;
  UINT64 size_;
  EFI_GUID type_;
  OwnedDevicePath path_;
  EFI_HANDLE handle_ = nullptr;
  EFI_BLOCK_IO_MEDIA media_;
  ProtocolInstance<EFI_BLOCK_IO_PROTOCOL> block_io_;
  ProtocolInstance<EFI_BLOCK_IO2_PROTOCOL> block_io2_;
};

// The highest address this processor reaches: no disk may pass it, or on IA32 a range beyond
// 4 GiB would wrap onto other memory.
inline constexpr UINT64 kNativeHighestAddress = UINTPTR_MAX;

class RamDiskService {
 public:
  explicit RamDiskService(SectionSource& sections, UINT64 highest_address = kNativeHighestAddress)
      : acpi_(sections), highest_address_(highest_address) {}
  ~RamDiskService();
  RamDiskService(const RamDiskService&) = delete;
  RamDiskService& operator=(const RamDiskService&) = delete;

  // The protocol's members take no `This`, so one service at a time answers them: the last one
  // that handed out its table.
  EFI_RAM_DISK_PROTOCOL* Protocol();
  Vector<Owned<RamDisk>>& Disks() { return disks_; }
  UINT64 HighestAddress() const { return highest_address_; }

  // The members of the protocol.
  Result<> Register(UINT64 start, UINT64 size, EFI_GUID* type, EFI_DEVICE_PATH_PROTOCOL* parent,
                    EFI_DEVICE_PATH_PROTOCOL** path);
  Result<> Unregister(EFI_DEVICE_PATH_PROTOCOL* path);

  // At ready-to-boot: the ACPI protocols are found and the disks so far described.
  void PublishAll();
  // Removes every disk as Unregister does, withdrawing only the descriptions of memory that is
  // freed; the first disk that cannot be removed stops it.
  Result<> RemoveAll();

 private:
  // Uninstalls the disk's protocols, and only then withdraws its description when asked,
  // frees its memory when it is the driver's and forgets it.
  Result<> Remove(size_t index, bool withdraw);
  static EFI_STATUS EFIAPI RegisterEntry(UINT64 start, UINT64 size, EFI_GUID* type,
                                         EFI_DEVICE_PATH_PROTOCOL* parent,
                                         EFI_DEVICE_PATH_PROTOCOL** path);
  static EFI_STATUS EFIAPI UnregisterEntry(EFI_DEVICE_PATH_PROTOCOL* path);

  AcpiPublication acpi_;
  UINT64 highest_address_;
  Vector<Owned<RamDisk>> disks_;
  EFI_RAM_DISK_PROTOCOL protocol_ = {.Register = RegisterEntry, .Unregister = UnregisterEntry};
};

}  // namespace ramdisk
