#include "platform/ramdisk/ram_disk_service.h"

#include <cstdint>
#include <cstring>

#include "base/guid.h"
#include "base/hardware.h"
#include "base/services.h"
#include "uefi/device_path.h"

namespace ramdisk {
namespace {

constexpr UINT64 kBlockIoRevision = 0x10000;
constexpr UINT32 kLargestBlock = 512;

Result<OwnedDevicePath> DiskPath(EFI_DEVICE_PATH_PROTOCOL* parent, UINT64 start, UINT64 end,
                                 const EFI_GUID& type) {
  MEDIA_RAM_DISK_DEVICE_PATH node = {};
  node.Header = {MEDIA_DEVICE_PATH,
                 MEDIA_RAM_DISK_DP,
                 {static_cast<UINT8>(sizeof(node)), static_cast<UINT8>(sizeof(node) >> 8)}};
  node.StartingAddr[0] = static_cast<UINT32>(start);
  node.StartingAddr[1] = static_cast<UINT32>(start >> 32);
  node.EndingAddr[0] = static_cast<UINT32>(end);
  node.EndingAddr[1] = static_cast<UINT32>(end >> 32);
  node.TypeGuid = type;
  node.Instance = 0;
  if (parent == nullptr) return OwnedDevicePath::FromNodes(BytesOf(node));
  const DevicePathView parent_view = TRY(ViewOfDevicePath(parent));
  return OwnedDevicePath::Join(parent_view, BytesOf(node));
}

UINT64 JoinHalves(const UINT32 (&halves)[2]) {
  return static_cast<UINT64>(halves[1]) << 32 | halves[0];
}

RamDiskService* g_answering = nullptr;

void Complete(EFI_BLOCK_IO2_TOKEN* token) {
  if (token == nullptr || token->Event == nullptr) return;
  token->TransactionStatus = EFI_SUCCESS;
  (void)TheBootServices()->SignalEvent(token->Event);
}

}  // namespace

UINT32 BlockSizeFor(UINT64 size) {
  UINT32 block = kLargestBlock;
  while (block > 1 && size % block != 0) block /= 2;
  return block;
}

RamDisk::RamDisk(UINT64 start, UINT64 size, const EFI_GUID& type, OwnedDevicePath path)
    : start_(start),
      size_(size),
      type_(type),
      path_(std::move(path)),
      media_{.MediaId = 0,
             .RemovableMedia = FALSE,
             .MediaPresent = TRUE,
             .LogicalPartition = FALSE,
             .ReadOnly = FALSE,
             .WriteCaching = FALSE,
             .BlockSize = BlockSizeFor(size),
             .IoAlign = 0,
             .LastBlock = size / BlockSizeFor(size) - 1,
             .LowestAlignedLba = 0,
             .LogicalBlocksPerPhysicalBlock = 0,
             .OptimalTransferLengthGranularity = 0},
      block_io_(this, {.Revision = kBlockIoRevision,
                       .Media = &media_,
                       .Reset = Thunk<&RamDisk::Reset>{},
                       .ReadBlocks = Thunk<&RamDisk::ReadBlocks>{},
                       .WriteBlocks = Thunk<&RamDisk::WriteBlocks>{},
                       .FlushBlocks = Thunk<&RamDisk::FlushBlocks>{}}),
      block_io2_(this, {.Media = &media_,
                        .Reset = Thunk<&RamDisk::ResetEx>{},
                        .ReadBlocksEx = Thunk<&RamDisk::ReadBlocksEx>{},
                        .WriteBlocksEx = Thunk<&RamDisk::WriteBlocksEx>{},
                        .FlushBlocksEx = Thunk<&RamDisk::FlushBlocksEx>{}}) {}

Result<> RamDisk::InstallProtocols() {
  TRY_STATUS(TheBootServices()->InstallMultipleProtocolInterfaces(
      &handle_, GuidOf(EFI_BLOCK_IO_PROTOCOL_GUID), block_io_.get(),
      GuidOf(EFI_BLOCK_IO2_PROTOCOL_GUID), block_io2_.get(), GuidOf(EFI_DEVICE_PATH_PROTOCOL_GUID),
      path_.get(), nullptr));
  return {};
}

Result<> RamDisk::UninstallProtocols() {
  TRY_STATUS(TheBootServices()->UninstallMultipleProtocolInterfaces(
      handle_, GuidOf(EFI_BLOCK_IO_PROTOCOL_GUID), block_io_.get(),
      GuidOf(EFI_BLOCK_IO2_PROTOCOL_GUID), block_io2_.get(), GuidOf(EFI_DEVICE_PATH_PROTOCOL_GUID),
      path_.get(), nullptr));
  handle_ = nullptr;
  return {};
}

EFI_STATUS RamDisk::Reset(BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS RamDisk::ResetEx(BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS RamDisk::FlushBlocks() { return EFI_SUCCESS; }

Result<UINT8*> RamDisk::Locate(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer, bool write) {
  if (media_id != media_.MediaId) return Failure(EFI_MEDIA_CHANGED);
  if (write && media_.ReadOnly) return Failure(EFI_WRITE_PROTECTED);
  if (buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (size == 0) return nullptr;
  if (size % media_.BlockSize != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  const UINT64 blocks = size / media_.BlockSize;
  if (lba > media_.LastBlock || blocks - 1 > media_.LastBlock - lba) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return static_cast<UINT8*>(hw::PhysicalPointer(start_ + lba * media_.BlockSize));
}

EFI_STATUS RamDisk::ReadBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer) {
  const auto bytes = Locate(media_id, lba, size, buffer, false);
  if (!bytes) return bytes.error();
  if (*bytes != nullptr) std::memcpy(buffer, *bytes, size);
  return EFI_SUCCESS;
}

EFI_STATUS RamDisk::WriteBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer) {
  const auto bytes = Locate(media_id, lba, size, buffer, true);
  if (!bytes) return bytes.error();
  if (*bytes != nullptr) std::memcpy(*bytes, buffer, size);
  return EFI_SUCCESS;
}

EFI_STATUS RamDisk::ReadBlocksEx(UINT32 media_id, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token,
                                 UINTN size, void* buffer) {
  const EFI_STATUS status = ReadBlocks(media_id, lba, size, buffer);
  if (!EFI_ERROR(status)) Complete(token);
  return status;
}

EFI_STATUS RamDisk::WriteBlocksEx(UINT32 media_id, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token,
                                  UINTN size, void* buffer) {
  const EFI_STATUS status = WriteBlocks(media_id, lba, size, buffer);
  if (!EFI_ERROR(status)) Complete(token);
  return status;
}

EFI_STATUS RamDisk::FlushBlocksEx(EFI_BLOCK_IO2_TOKEN* token) {
  if (media_.ReadOnly) return EFI_WRITE_PROTECTED;
  Complete(token);
  return EFI_SUCCESS;
}

RamDiskService::~RamDiskService() {
  if (g_answering == this) g_answering = nullptr;
}

EFI_RAM_DISK_PROTOCOL* RamDiskService::Protocol() {
  g_answering = this;
  return &protocol_;
}

EFI_STATUS EFIAPI RamDiskService::RegisterEntry(UINT64 start, UINT64 size, EFI_GUID* type,
                                                EFI_DEVICE_PATH_PROTOCOL* parent,
                                                EFI_DEVICE_PATH_PROTOCOL** path) {
  if (g_answering == nullptr) return EFI_NOT_STARTED;
  return StatusOf(g_answering->Register(start, size, type, parent, path));
}

EFI_STATUS EFIAPI RamDiskService::UnregisterEntry(EFI_DEVICE_PATH_PROTOCOL* path) {
  if (g_answering == nullptr) return EFI_NOT_STARTED;
  return StatusOf(g_answering->Unregister(path));
}

Result<> RamDiskService::Register(UINT64 start, UINT64 size, EFI_GUID* type,
                                  EFI_DEVICE_PATH_PROTOCOL* parent,
                                  EFI_DEVICE_PATH_PROTOCOL** path) {
  if (size == 0 || type == nullptr || path == nullptr || start > UINT64_MAX - size) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (size - 1 > highest_address_ || start > highest_address_ - (size - 1)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const UINT64 end = start + size - 1;
  OwnedDevicePath disk_path = TRY(DiskPath(parent, start, end, *type));
  for (const Owned<RamDisk>& disk : disks_) {
    if (SameDevicePath(disk->Path().View(), disk_path.View())) {
      *path = nullptr;
      return Failure(EFI_ALREADY_STARTED);
    }
  }
  TRY(disks_.Reserve(disks_.size() + 1));
  auto disk = TRY(Owned<RamDisk>::Make(start, size, *type, std::move(disk_path)));
  TRY(disk->InstallProtocols());
  RamDisk& added = *disk;
  TRY(disks_.Append(std::move(disk)));
  *path = added.Path().get();
  (void)TheBootServices()->ConnectController(added.Handle(), nullptr, nullptr, TRUE);
  if (acpi_.Located() && acpi_.Add(added.Range())) added.in_nfit = true;
  return {};
}

Result<> RamDiskService::Remove(size_t index, bool withdraw) {
  RamDisk& disk = *disks_[index];
  TRY(disk.UninstallProtocols());
  if (withdraw && disk.in_nfit) (void)acpi_.Withdraw(disk.Range());
  if (disk.driver_allocated) TheBootServices()->FreePool(hw::PhysicalPointer(disk.Start()));
  disks_.Erase(index);
  return {};
}

Result<> RamDiskService::Unregister(EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const DevicePathView view = TRY(ViewOfDevicePath(path));
  for (const DevicePathNode node : view.Nodes()) {
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) continue;
    const auto ram_disk = node.As<MEDIA_RAM_DISK_DEVICE_PATH>();
    if (!ram_disk) return Failure(EFI_UNSUPPORTED);
    const UINT64 start = JoinHalves(ram_disk->StartingAddr);
    const UINT64 end = JoinHalves(ram_disk->EndingAddr);
    for (size_t i = 0; i < disks_.size(); ++i) {
      const RamDisk& disk = *disks_[i];
      if (disk.Start() == start && disk.End() == end &&
          std::memcmp(&disk.Type(), &ram_disk->TypeGuid, sizeof(EFI_GUID)) == 0) {
        return Remove(i, true);
      }
    }
    return Failure(EFI_NOT_FOUND);
  }
  return Failure(EFI_UNSUPPORTED);
}

void RamDiskService::PublishAll() {
  acpi_.Locate();
  if (!acpi_.Located()) return;
  for (Owned<RamDisk>& disk : disks_) {
    if (acpi_.Add(disk->Range())) disk->in_nfit = true;
  }
}

Result<> RamDiskService::RemoveAll() {
  while (!disks_.empty()) {
    // A disk whose memory stays may still be described; one whose memory goes may not.
    TRY(Remove(disks_.size() - 1, disks_.back()->driver_allocated));
  }
  return {};
}

}  // namespace ramdisk
