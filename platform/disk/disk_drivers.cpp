#include "platform/disk/disk_drivers.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/services.h"
#include "platform/disk/partition/partition_table.h"

namespace disk {
namespace {

constexpr size_t kNodeHeaderBytes = 4;

Result<void*> OpenByDriver(EFI_BOOT_SERVICES* bs, EFI_HANDLE controller, const EFI_GUID& guid,
                           EFI_HANDLE image) {
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&guid), &interface, image,
                              controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  return interface;
}

Result<void*> Get(EFI_BOOT_SERVICES* bs, EFI_HANDLE controller, const EFI_GUID& guid,
                  EFI_HANDLE image) {
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&guid), &interface, image,
                              controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  return interface;
}

void Close(EFI_BOOT_SERVICES* bs, EFI_HANDLE controller, const EFI_GUID& guid, EFI_HANDLE image) {
  bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&guid), image, controller);
}

}  // namespace

// --- Disk I/O -------------------------------------------------------------------------------

Result<> DiskIoInstance::Transfer(UINT64 offset, UINTN size, uint8_t* buffer, bool write) {
  const uint32_t block = device_.BlockSize();
  const uint64_t disk_bytes = (device_.LastBlock() + 1) * block;
  if (offset > disk_bytes || size > disk_bytes - offset) return Failure(EFI_INVALID_PARAMETER);
  Buffer scratch;
  for (UINTN done = 0; done < size;) {
    const uint64_t at = offset + done;
    const uint64_t lba = at / block;
    const uint32_t within = static_cast<uint32_t>(at % block);
    const UINTN left = size - done;
    if (within == 0 && left >= block) {
      const UINTN whole = left - left % block;
      if (write) {
        TRY(device_.Write(lba, ByteView(buffer + done, whole)));
      } else {
        TRY(device_.Read(lba, MutableByteView(buffer + done, whole)));
      }
      done += whole;
      continue;
    }
    // A piece of one block: read the block, and for a write change the piece and put it back.
    if (scratch.empty()) scratch = TRY(Buffer::Allocate(block));
    const UINTN piece = left < block - within ? left : block - within;
    TRY(device_.Read(lba, scratch.MutableView()));
    if (write) {
      std::memcpy(scratch.data() + within, buffer + done, piece);
      TRY(device_.Write(lba, scratch.View()));
    } else {
      std::memcpy(buffer + done, scratch.data() + within, piece);
    }
    done += piece;
  }
  return {};
}

EFI_STATUS DiskIoInstance::ReadDisk(UINT32 media_id, UINT64 offset, UINTN size, void* buffer) {
  if (media_id != io_->Media->MediaId) return EFI_MEDIA_CHANGED;
  if (size == 0) return EFI_SUCCESS;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Transfer(offset, size, static_cast<uint8_t*>(buffer), false));
}

EFI_STATUS DiskIoInstance::WriteDisk(UINT32 media_id, UINT64 offset, UINTN size, void* buffer) {
  if (media_id != io_->Media->MediaId) return EFI_MEDIA_CHANGED;
  if (io_->Media->ReadOnly) return EFI_WRITE_PROTECTED;
  if (size == 0) return EFI_SUCCESS;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Transfer(offset, size, static_cast<uint8_t*>(buffer), true));
}

Result<> DiskIoDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  TRY(OpenByDriver(BootServices(), controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image()));
  Close(BootServices(), controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image());
  return {};
}

Result<> DiskIoDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  auto* io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(
      TRY(OpenByDriver(bs, controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image())));
  auto instance = Owned<DiskIoInstance>::Make(io);
  Result<> started = instance ? bound_.Reserve(bound_.size() + 1) : Failure(instance.error());
  if (started) {
    EFI_HANDLE handle = controller;
    started = FromStatus(
        bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&EFI_DISK_IO_PROTOCOL_GUID),
                                     EFI_NATIVE_INTERFACE, (*instance)->Protocol()));
  }
  if (!started) {
    Close(bs, controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image());
    return started;
  }
  return bound_.Append(Bound{controller, static_cast<Owned<DiskIoInstance>&&>(*instance)});
}

Result<> DiskIoDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    if (bound_[i].controller != controller) continue;
    TRY_STATUS(BootServices()->UninstallProtocolInterface(
        controller, const_cast<EFI_GUID*>(&EFI_DISK_IO_PROTOCOL_GUID),
        bound_[i].instance->Protocol()));
    Close(BootServices(), controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image());
    bound_.Erase(i);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

// --- Partitions -----------------------------------------------------------------------------

bool PartitionDevice::Inside(uint64_t lba, size_t bytes) const {
  const uint64_t blocks = bytes / BlockSize();
  return lba < blocks_ && blocks <= blocks_ - lba;
}

Result<> PartitionDevice::Read(uint64_t lba, MutableByteView destination) {
  if (!Inside(lba, destination.size())) return Failure(EFI_INVALID_PARAMETER);
  return parent_.Read(start_ + lba, destination);
}

Result<> PartitionDevice::Write(uint64_t lba, ByteView source) {
  if (!Inside(lba, source.size())) return Failure(EFI_INVALID_PARAMETER);
  return parent_.Write(start_ + lba, source);
}

Result<> PartitionDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  auto* io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(
      TRY(Get(bs, controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image())));
  // Partitions are not partitioned again.
  if (io->Media->LogicalPartition) return Failure(EFI_UNSUPPORTED);
  TRY(Get(bs, controller, EFI_DEVICE_PATH_PROTOCOL_GUID, Image()));
  TRY(OpenByDriver(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image()));
  Close(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image());
  return {};
}

Result<> PartitionDriver::AddChild(EFI_HANDLE controller, EFI_BLOCK_IO_PROTOCOL* parent,
                                   EFI_DEVICE_PATH_PROTOCOL* parent_path,
                                   const HARDDRIVE_DEVICE_PATH& node, uint64_t start,
                                   uint64_t blocks) {
  EFI_BOOT_SERVICES* bs = BootServices();
  Child child{};
  child.controller = controller;
  child.device = TRY(Owned<PartitionDevice>::Make(parent, start, blocks));
  child.block_io = TRY(Owned<BlockIoInstance>::Make(*child.device, true, parent->Media->IoAlign));
  child.disk_io = TRY(Owned<DiskIoInstance>::Make(child.block_io->Protocol()));
  const size_t parent_size = BoundedDevicePathSize(parent_path);
  if (parent_size == 0) return Failure(EFI_INVALID_PARAMETER);
  // The child's path: the disk's path without its end node, the partition's node, the end.
  child.device_path = TRY(Buffer::Allocate(parent_size + sizeof(node)));
  std::memcpy(child.device_path.data(), parent_path, parent_size - kNodeHeaderBytes);
  std::memcpy(child.device_path.data() + parent_size - kNodeHeaderBytes, &node, sizeof(node));
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(child.device_path.data() + parent_size -
                                                          kNodeHeaderBytes + sizeof(node));
  *end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  TRY(children_.Reserve(children_.size() + 1));
  EFI_HANDLE handle = nullptr;
  TRY_STATUS(bs->InstallMultipleProtocolInterfaces(
      &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.device_path.data(),
      &EFI_BLOCK_IO_PROTOCOL_GUID, child.block_io->Protocol(), &EFI_DISK_IO_PROTOCOL_GUID,
      child.disk_io->Protocol(), nullptr));
  child.handle = handle;
  void* unused = nullptr;
  bs->OpenProtocol(controller, const_cast<EFI_GUID*>(&EFI_DISK_IO_PROTOCOL_GUID), &unused, Image(),
                   handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  return children_.Append(static_cast<Child&&>(child));
}

Result<> PartitionDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  auto* io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(
      TRY(Get(bs, controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image())));
  auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      TRY(Get(bs, controller, EFI_DEVICE_PATH_PROTOCOL_GUID, Image())));
  TRY(OpenByDriver(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image()));
  BlockIoDevice disk(io);
  auto partitions = partition::ReadPartitions(disk);
  size_t added = 0;
  if (partitions) {
    for (const partition::Partition& found : *partitions) {
      HARDDRIVE_DEVICE_PATH node{};
      node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(node), 0}};
      node.PartitionNumber = found.number;
      node.PartitionStart = found.start_lba;
      node.PartitionSize = found.block_count;
      std::memcpy(node.Signature, found.signature, sizeof(node.Signature));
      node.MBRType = found.scheme == partition::Scheme::kGpt ? MBR_TYPE_EFI_PARTITION_TABLE_HEADER
                                                             : MBR_TYPE_PCAT;
      node.SignatureType =
          found.scheme == partition::Scheme::kGpt ? SIGNATURE_TYPE_GUID : SIGNATURE_TYPE_MBR;
      if (AddChild(controller, io, path, node, found.start_lba, found.block_count)) ++added;
    }
  }
  // Without partitions the disk is left to whoever can use it whole.
  if (added == 0) {
    Close(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image());
    return Failure(partitions ? EFI_NOT_FOUND : partitions.error());
  }
  return {};
}

Result<> PartitionDriver::RemoveChild(size_t index) {
  EFI_BOOT_SERVICES* bs = BootServices();
  Child& child = children_[index];
  bs->CloseProtocol(child.controller, const_cast<EFI_GUID*>(&EFI_DISK_IO_PROTOCOL_GUID), Image(),
                    child.handle);
  const EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(
      child.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.device_path.data(),
      &EFI_BLOCK_IO_PROTOCOL_GUID, child.block_io->Protocol(), &EFI_DISK_IO_PROTOCOL_GUID,
      child.disk_io->Protocol(), nullptr);
  if (EFI_ERROR(status)) {
    // Something still uses the partition: it stays, and so does its link to the disk.
    void* unused = nullptr;
    bs->OpenProtocol(child.controller, const_cast<EFI_GUID*>(&EFI_DISK_IO_PROTOCOL_GUID), &unused,
                     Image(), child.handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Failure(status);
  }
  children_.Erase(index);
  return {};
}

Result<> PartitionDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  if (children.empty()) {
    Close(BootServices(), controller, EFI_DISK_IO_PROTOCOL_GUID, Image());
    return {};
  }
  Result<> stopped;
  for (EFI_HANDLE handle : children) {
    for (size_t i = 0; i < children_.size(); ++i) {
      if (children_[i].handle != handle) continue;
      if (auto removed = RemoveChild(i); !removed) stopped = removed;
      break;
    }
  }
  return stopped;
}

// --- FAT ------------------------------------------------------------------------------------

fat::Timestamp FatDriver::Now() {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  EFI_TIME time{};
  if (runtime == nullptr || EFI_ERROR(runtime->GetTime(&time, nullptr))) return {};
  return fat::TimestampOf(time);
}

Result<> FatDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  TRY(Get(bs, controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image()));
  TRY(OpenByDriver(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image()));
  Close(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image());
  return {};
}

Result<> FatDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  auto* io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(
      TRY(Get(bs, controller, EFI_BLOCK_IO_PROTOCOL_GUID, Image())));
  TRY(OpenByDriver(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image()));
  auto mount = [&]() -> Result<> {
    Mounted mounted{};
    mounted.controller = controller;
    mounted.device = TRY(Owned<BlockIoDevice>::Make(io));
    mounted.files = TRY(fat::FileSystem::Mount(*mounted.device, *this));
    mounted.volume = TRY(Owned<fat::SimpleFileSystem>::Make(*mounted.files));
    TRY(mounted_.Reserve(mounted_.size() + 1));
    EFI_HANDLE handle = controller;
    TRY_STATUS(bs->InstallProtocolInterface(
        &handle, const_cast<EFI_GUID*>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
        mounted.volume->Protocol()));
    return mounted_.Append(static_cast<Mounted&&>(mounted));
  };
  auto mounted = mount();
  if (!mounted) Close(bs, controller, EFI_DISK_IO_PROTOCOL_GUID, Image());
  return mounted;
}

Result<> FatDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) {
  for (size_t i = 0; i < mounted_.size(); ++i) {
    Mounted& mounted = mounted_[i];
    if (mounted.controller != controller) continue;
    // Open files would be left pointing at nothing: the volume stays while any is open.
    if (mounted.volume->OpenHandles() != 0) return Failure(EFI_ACCESS_DENIED);
    TRY(mounted.files->FlushAll());
    TRY_STATUS(BootServices()->UninstallProtocolInterface(
        controller, const_cast<EFI_GUID*>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID),
        mounted.volume->Protocol()));
    Close(BootServices(), controller, EFI_DISK_IO_PROTOCOL_GUID, Image());
    mounted_.Erase(i);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

}  // namespace disk
