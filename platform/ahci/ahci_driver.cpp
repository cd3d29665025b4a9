#include "platform/ahci/ahci_driver.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"

namespace ahci {
namespace {

constexpr const CHAR16* kControllerName = u"AHCI controller";
constexpr const CHAR16* kDiskName = u"SATA disk";
constexpr size_t kNodeHeaderBytes = 4;
// The disk is on the adapter's port itself, with no port multiplier in between.
constexpr UINT16 kNoPortMultiplier = 0xFFFF;

EFI_GUID* DevicePathGuid() { return const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID); }

}  // namespace

uint32_t PciIoHba::Read32(uint32_t offset) {
  UINT32 value = ~UINT32{0};
  io_->Mem.Read(io_, EfiPciIoWidthUint32, kAbarIndex, offset, 1, &value);
  return value;
}

void PciIoHba::Write32(uint32_t offset, uint32_t value) {
  io_->Mem.Write(io_, EfiPciIoWidthUint32, kAbarIndex, offset, 1, &value);
}

void PciIoHba::Wait(uint32_t microseconds) { bs_->Stall(microseconds); }

EFI_STATUS DiskInfoInstance::Inquiry(void*, UINT32*) { return EFI_NOT_FOUND; }

EFI_STATUS DiskInfoInstance::Identify(void* data, UINT32* size) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  const ByteView identify = disk_.Identify();
  if (*size < identify.size()) {
    *size = static_cast<UINT32>(identify.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, identify.data(), identify.size());
  *size = static_cast<UINT32>(identify.size());
  return EFI_SUCCESS;
}

EFI_STATUS DiskInfoInstance::SenseData(void*, UINT32*, UINT8*) { return EFI_NOT_FOUND; }

EFI_STATUS DiskInfoInstance::WhichIde(UINT32*, UINT32*) { return EFI_UNSUPPORTED; }

Result<> AhciDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, DevicePathGuid(), &interface, Image(), controller,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  const auto identity = TRY(drivers::ControllerIdentity(*this, controller));
  if (identity.class_code != kClassAhci) return Failure(EFI_UNSUPPORTED);
  return {};
}

Result<> AhciDriver::AddChild(Adapter& adapter, EFI_DEVICE_PATH_PROTOCOL* path, Disk& disk) {
  EFI_BOOT_SERVICES* bs = BootServices();
  auto child = TRY(Owned<Child>::Make());
  child->disk = &disk;
  child->block_io = TRY(Owned<disk::BlockIoInstance>::Make(disk, false));
  child->disk_info = TRY(Owned<DiskInfoInstance>::Make(disk));
  const size_t parent_size = BoundedDevicePathSize(path);
  if (parent_size == 0) return Failure(EFI_INVALID_PARAMETER);
  // The child's path: the adapter's without its end node, the disk's SATA node, the end.
  SATA_DEVICE_PATH node{};
  node.Header = {MESSAGING_DEVICE_PATH, MSG_SATA_DP, {sizeof(node), 0}};
  node.HBAPortNumber = disk.Port();
  node.PortMultiplierPortNumber = kNoPortMultiplier;
  node.Lun = 0;
  const size_t prefix = parent_size - kNodeHeaderBytes;
  child->device_path = TRY(Buffer::Allocate(parent_size + sizeof(node)));
  std::memcpy(child->device_path.data(), path, prefix);
  std::memcpy(child->device_path.data() + prefix, &node, sizeof(node));
  const EFI_DEVICE_PATH_PROTOCOL end = {
      END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {kNodeHeaderBytes, 0}};
  std::memcpy(child->device_path.data() + prefix + sizeof(node), &end, sizeof(end));
  TRY(adapter.children.Reserve(adapter.children.size() + 1));
  EFI_HANDLE handle = nullptr;
  TRY_STATUS(bs->InstallMultipleProtocolInterfaces(
      &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child->device_path.data(),
      &EFI_BLOCK_IO_PROTOCOL_GUID, child->block_io->Protocol(), &EFI_DISK_INFO_PROTOCOL_GUID,
      child->disk_info->Protocol(), nullptr));
  child->handle = handle;
  void* unused = nullptr;
  bs->OpenProtocol(adapter.controller, drivers::PciIoGuid(), &unused, Image(), handle,
                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  return adapter.children.Append(static_cast<Owned<Child>&&>(child));
}

Result<> AhciDriver::RemoveChild(Adapter& adapter, size_t index) {
  EFI_BOOT_SERVICES* bs = BootServices();
  Child& child = *adapter.children[index];
  bs->CloseProtocol(adapter.controller, drivers::PciIoGuid(), Image(), child.handle);
  const EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(
      child.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, child.device_path.data(),
      &EFI_BLOCK_IO_PROTOCOL_GUID, child.block_io->Protocol(), &EFI_DISK_INFO_PROTOCOL_GUID,
      child.disk_info->Protocol(), nullptr);
  if (EFI_ERROR(status)) {
    // Something still uses the disk: it stays, and so does its link to the adapter.
    void* unused = nullptr;
    bs->OpenProtocol(adapter.controller, drivers::PciIoGuid(), &unused, Image(), child.handle,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Failure(status);
  }
  adapter.children.Erase(index);
  return {};
}

void AhciDriver::Release(size_t index) {
  Adapter& adapter = *adapters_[index];
  adapter.ahci.Stop();
  adapter.attributes.Restore();
  BootServices()->CloseProtocol(adapter.controller, drivers::PciIoGuid(), Image(),
                                adapter.controller);
  adapters_.Erase(index);
}

Result<> AhciDriver::Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io,
                          EFI_DEVICE_PATH_PROTOCOL* path) {
  TRY(adapters_.Reserve(adapters_.size() + 1));
  auto attributes = TRY(drivers::DecodingAndBusMaster::Enable(io));
  auto hba = Owned<PciIoHba>::Make(io, BootServices());
  auto ahci = hba ? Controller::Start(**hba) : Failure(hba.error());
  if (!ahci) {
    attributes.Restore();
    return Failure(ahci.error());
  }
  Adapter started{controller,
                  attributes,
                  static_cast<Owned<PciIoHba>&&>(*hba),
                  static_cast<Controller&&>(*ahci),
                  {}};
  auto adapter = Owned<Adapter>::Make(static_cast<Adapter&&>(started));
  if (!adapter) {
    // The ports still have their memory: they must stop before it goes.
    started.ahci.Stop();
    attributes.Restore();
    return Failure(adapter.error());
  }
  Adapter& added = **adapter;
  (void)adapters_.Append(static_cast<Owned<Adapter>&&>(*adapter));  // reserved above
  // A disk that cannot be offered is left out; the others still are.
  for (Owned<Disk>& disk : added.ahci.Disks()) (void)AddChild(added, path, *disk);
  return {};
}

Result<> AhciDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* path = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, DevicePathGuid(), &path, Image(), controller,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  return drivers::BindPciIo(*this, controller, [&](EFI_PCI_IO_PROTOCOL* io) {
    return Bind(controller, io, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
  });
}

Result<> AhciDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  for (size_t a = 0; a < adapters_.size(); ++a) {
    Adapter& adapter = *adapters_[a];
    if (adapter.controller != controller) continue;
    if (children.empty()) {
      // The adapter goes only once its disks have: their memory is the adapter's.
      if (!adapter.children.empty()) return Failure(EFI_DEVICE_ERROR);
      Release(a);
      return {};
    }
    Result<> stopped;
    for (EFI_HANDLE handle : children) {
      for (size_t i = 0; i < adapter.children.size(); ++i) {
        if (adapter.children[i]->handle != handle) continue;
        if (auto removed = RemoveChild(adapter, i); !removed) stopped = removed;
        break;
      }
    }
    return stopped;
  }
  return Failure(EFI_DEVICE_ERROR);
}

Result<const CHAR16*> AhciDriver::ControllerName(EFI_HANDLE controller, EFI_HANDLE child) {
  for (const Owned<Adapter>& adapter : adapters_) {
    if (adapter->controller != controller) continue;
    if (child == nullptr) return kControllerName;
    for (const Owned<Child>& each : adapter->children) {
      if (each->handle == child) return kDiskName;
    }
  }
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace ahci
