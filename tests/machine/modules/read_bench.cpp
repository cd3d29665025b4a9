// An application for the read benchmark: it reads the first 32 MiB of the one whole disk of
// 64 MiB, in 1 MiB requests through its block I/O, and marks the start and the end on the serial
// line so that the host times what lies between.
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "uefi/block_io.h"

namespace {

constexpr UINT64 kDiskSize = 64ull << 20;
constexpr UINT64 kReadSize = 32ull << 20;
constexpr UINTN kRequest = 1u << 20;

EFI_BLOCK_IO_PROTOCOL* FindDisk(EFI_BOOT_SERVICES* boot) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_GUID guid = EFI_BLOCK_IO_PROTOCOL_GUID;
  if (EFI_ERROR(boot->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) {
    return nullptr;
  }
  EFI_BLOCK_IO_PROTOCOL* found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    void* io = nullptr;
    if (EFI_ERROR(boot->HandleProtocol(handles[i], &guid, &io))) continue;
    auto* block = static_cast<EFI_BLOCK_IO_PROTOCOL*>(io);
    const EFI_BLOCK_IO_MEDIA& media = *block->Media;
    if (!media.LogicalPartition && media.MediaPresent &&
        (media.LastBlock + 1) * media.BlockSize == kDiskSize) {
      found = block;
    }
  }
  boot->FreePool(handles);
  return found;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  EFI_BOOT_SERVICES* boot = system->BootServices;
  EFI_BLOCK_IO_PROTOCOL* disk = FindDisk(boot);
  if (disk == nullptr) {
    serial_log::Print("Zera bench: no disk of 64 MiB\n");
    return EFI_NOT_FOUND;
  }
  void* buffer = nullptr;
  if (EFI_ERROR(boot->AllocatePool(EfiBootServicesData, kRequest, &buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  serial_log::Print("Zera bench: read start\n");
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT64 done = 0; done < kReadSize && !EFI_ERROR(status); done += kRequest) {
    status = disk->ReadBlocks(disk, disk->Media->MediaId, done / disk->Media->BlockSize, kRequest,
                              buffer);
  }
  serial_log::Print("Zera bench: read done: %r\n", status);
  boot->FreePool(buffer);
  return status;
}
