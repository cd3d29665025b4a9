// The SCSI bus and disk drivers.
#include "platform/scsi/scsi_drivers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocator.h"

namespace scsi {

namespace {

constexpr size_t kMostUnitsPerBus = 64;
constexpr UINT8 kInquiry = 0x12;
constexpr UINT8 kPeripheralNotPresent = 3;

EFI_GUID g_pass_thru_guid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
EFI_GUID g_scsi_io_guid = EFI_SCSI_IO_PROTOCOL_GUID;
EFI_GUID g_path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID g_block_io_guid = EFI_BLOCK_IO_PROTOCOL_GUID;

// The unit's peripheral byte from a short INQUIRY; 0xFF when it does not answer.
UINT8 PeripheralOf(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru, UINT8* target, UINT64 lun) {
  alignas(8) UINT8 data[36] = {};
  alignas(8) UINT8 sense[32];
  UINT8 cdb[6] = {kInquiry, 0, 0, 0, sizeof(data), 0};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET packet{};
  packet.Timeout = kCommandTimeout;
  packet.InDataBuffer = data;
  packet.InTransferLength = sizeof(data);
  packet.SenseData = sense;
  packet.SenseDataLength = sizeof(sense);
  packet.Cdb = cdb;
  packet.CdbLength = sizeof(cdb);
  packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const EFI_STATUS status = pass_thru->PassThru(pass_thru, target, lun, &packet, nullptr);
    if ((status == EFI_SUCCESS || status == EFI_BAD_BUFFER_SIZE) &&
        packet.HostAdapterStatus == EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK &&
        packet.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD && packet.InTransferLength >= 1) {
      return data[0];
    }
    packet.InTransferLength = sizeof(data);
    packet.SenseDataLength = sizeof(sense);
  }
  return 0xFF;
}

}  // namespace

ScsiIoChild::ScsiIoChild(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru, const UINT8* target,
                         UINT64 lun, UINT8 type)
    : pass_thru_(pass_thru),
      lun_(lun),
      type_(type),
      protocol_(this, {.GetDeviceType = Thunk<&ScsiIoChild::GetDeviceType>{},
                       .GetDeviceLocation = Thunk<&ScsiIoChild::GetDeviceLocation>{},
                       .ResetBus = Thunk<&ScsiIoChild::ResetBus>{},
                       .ResetDevice = Thunk<&ScsiIoChild::ResetDevice>{},
                       .ExecuteScsiCommand = Thunk<&ScsiIoChild::ExecuteScsiCommand>{},
                       .IoAlign = pass_thru->Mode != nullptr ? pass_thru->Mode->IoAlign : 0}) {
  std::memcpy(target_, target, TARGET_MAX_BYTES);
}

Result<> ScsiIoChild::GetDeviceType(UINT8* type) {
  if (type == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *type = type_;
  return {};
}

Result<> ScsiIoChild::GetDeviceLocation(UINT8** target, UINT64* lun) {
  if (target == nullptr || *target == nullptr || lun == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  std::memcpy(*target, target_, TARGET_MAX_BYTES);
  *lun = lun_;
  return {};
}

Result<> ScsiIoChild::ResetBus() { return FromStatus(pass_thru_->ResetChannel(pass_thru_)); }

Result<> ScsiIoChild::ResetDevice() {
  return FromStatus(pass_thru_->ResetTargetLun(pass_thru_, target_, lun_));
}

Result<> ScsiIoChild::ExecuteScsiCommand(EFI_SCSI_IO_SCSI_REQUEST_PACKET* packet, EFI_EVENT event) {
  if (packet == nullptr) return Failure(EFI_INVALID_PARAMETER);
  return FromStatus(pass_thru_->PassThru(pass_thru_, target_, lun_, packet, event));
}

// --- the bus ---------------------------------------------------------------------------------

BusDriver::~BusDriver() {
  for (Bus* bus : buses_) {
    for (ScsiIoChild* child : bus->children) {
      child->~ScsiIoChild();
      CurrentAllocator().Release(child);
    }
    bus->~Bus();
    CurrentAllocator().Release(bus);
  }
}

Result<> BusDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* boot = BootServices();
  TRY_STATUS(boot->OpenProtocol(controller, &g_path_guid, nullptr, Image(), controller,
                                EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
  void* interface = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &g_pass_thru_guid, &interface, Image(), controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER));
  boot->CloseProtocol(controller, &g_pass_thru_guid, Image(), controller);
  return {};
}

Result<> BusDriver::AddChild(Bus& bus, EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru,
                             DevicePathView parent, const UINT8* target, UINT64 lun) {
  UINT8 location[TARGET_MAX_BYTES];
  std::memcpy(location, target, TARGET_MAX_BYTES);
  const UINT8 peripheral = PeripheralOf(pass_thru, location, lun);
  if (peripheral == 0xFF || (peripheral >> 5) == kPeripheralNotPresent) return {};
  EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  TRY_STATUS(pass_thru->BuildDevicePath(pass_thru, location, lun, &node));
  auto node_view = ViewOfDevicePath(node);
  Result<OwnedDevicePath> path = Failure(EFI_INVALID_PARAMETER);
  if (node_view) path = OwnedDevicePath::Join(parent, node_view->Nodes().Bytes());
  BootServices()->FreePool(node);
  if (!path) return Failure(path.error());

  void* memory = CurrentAllocator().Allocate(sizeof(ScsiIoChild));
  if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  auto* child = new (memory) ScsiIoChild(pass_thru, location, lun, peripheral & 0x1F);
  child->path = std::move(*path);
  EFI_STATUS status = BootServices()->InstallMultipleProtocolInterfaces(
      &child->handle, &g_scsi_io_guid, child->Protocol(), &g_path_guid, child->path.get(), nullptr);
  void* opened = nullptr;
  if (!EFI_ERROR(status)) {
    status = BootServices()->OpenProtocol(bus.controller, &g_pass_thru_guid, &opened, Image(),
                                          child->handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (!EFI_ERROR(status) && bus.children.Append(child)) return {};
    if (!EFI_ERROR(status)) status = EFI_OUT_OF_RESOURCES;
    BootServices()->UninstallMultipleProtocolInterfaces(child->handle, &g_scsi_io_guid,
                                                        child->Protocol(), &g_path_guid,
                                                        child->path.get(), nullptr);
  }
  child->~ScsiIoChild();
  CurrentAllocator().Release(memory);
  return Failure(status);
}

Result<> BusDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* boot = BootServices();
  void* interface = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &g_path_guid, &interface, Image(), controller,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto parent = ViewOfDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(interface));
  if (!parent) return Failure(parent.error());
  TRY_STATUS(boot->OpenProtocol(controller, &g_pass_thru_guid, &interface, Image(), controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto* pass_thru = static_cast<EFI_EXT_SCSI_PASS_THRU_PROTOCOL*>(interface);
  void* memory = CurrentAllocator().Allocate(sizeof(Bus));
  if (memory == nullptr || !buses_.Append(static_cast<Bus*>(memory))) {
    CurrentAllocator().Release(memory);
    boot->CloseProtocol(controller, &g_pass_thru_guid, Image(), controller);
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  Bus& bus = *new (memory) Bus{controller, {}};
  // GetNextTargetLun starts from the all-ones target and walks every unit in turn.
  UINT8 target_bytes[TARGET_MAX_BYTES];
  std::memset(target_bytes, 0xFF, sizeof(target_bytes));
  UINT8* target = target_bytes;
  UINT64 lun = 0;
  for (size_t found = 0; found < kMostUnitsPerBus; ++found) {
    if (EFI_ERROR(pass_thru->GetNextTargetLun(pass_thru, &target, &lun))) break;
    // A unit that cannot be offered does not keep the others from their handles.
    (void)AddChild(bus, pass_thru, *parent, target, lun);
  }
  return {};
}

Result<> BusDriver::RemoveChild(Bus& bus, size_t index) {
  ScsiIoChild* child = bus.children[index];
  EFI_BOOT_SERVICES* boot = BootServices();
  boot->CloseProtocol(bus.controller, &g_pass_thru_guid, Image(), child->handle);
  const EFI_STATUS status = boot->UninstallMultipleProtocolInterfaces(
      child->handle, &g_scsi_io_guid, child->Protocol(), &g_path_guid, child->path.get(), nullptr);
  if (EFI_ERROR(status)) {
    void* opened = nullptr;
    boot->OpenProtocol(bus.controller, &g_pass_thru_guid, &opened, Image(), child->handle,
                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Failure(status);
  }
  bus.children.Erase(index);
  child->~ScsiIoChild();
  CurrentAllocator().Release(child);
  return {};
}

Result<> BusDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  auto* found = std::find_if(buses_.begin(), buses_.end(),
                             [&](Bus* bus) { return bus->controller == controller; });
  if (found == buses_.end()) return Failure(EFI_DEVICE_ERROR);
  Bus& bus = **found;
  if (!children.empty()) {
    EFI_STATUS first = EFI_SUCCESS;
    for (EFI_HANDLE handle : children) {
      for (size_t i = 0; i < bus.children.size(); ++i) {
        if (bus.children[i]->handle != handle) continue;
        const EFI_STATUS status = StatusOf(RemoveChild(bus, i));
        if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
        break;
      }
    }
    return FromStatus(first);
  }
  if (!bus.children.empty()) return Failure(EFI_DEVICE_ERROR);
  BootServices()->CloseProtocol(controller, &g_pass_thru_guid, Image(), controller);
  Bus* record = *found;
  buses_.Erase(static_cast<size_t>(found - buses_.begin()));
  record->~Bus();
  CurrentAllocator().Release(record);
  return {};
}

// --- the disk --------------------------------------------------------------------------------

Result<> DiskDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* boot = BootServices();
  void* interface = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &g_scsi_io_guid, &interface, Image(), controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto* io = static_cast<EFI_SCSI_IO_PROTOCOL*>(interface);
  UINT8 type = 0xFF;
  io->GetDeviceType(io, &type);
  boot->CloseProtocol(controller, &g_scsi_io_guid, Image(), controller);
  return type == EFI_SCSI_IO_TYPE_DISK ? Result<>{} : Failure(EFI_UNSUPPORTED);
}

Result<> DiskDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* boot = BootServices();
  void* interface = nullptr;
  TRY_STATUS(boot->OpenProtocol(controller, &g_scsi_io_guid, &interface, Image(), controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto* io = static_cast<EFI_SCSI_IO_PROTOCOL*>(interface);
  auto bind = [&]() -> Result<> {
    auto scsi_disk = TRY(Owned<ScsiDisk>::Make(io));
    TRY(scsi_disk->Identify());
    auto block_io = TRY(Owned<disk::BlockIoInstance>::Make(*scsi_disk, false, io->IoAlign));
    block_io->Media().RemovableMedia = scsi_disk->Removable();
    TRY(bound_.Reserve(bound_.size() + 1));
    EFI_HANDLE handle = controller;
    TRY_STATUS(boot->InstallProtocolInterface(&handle, &g_block_io_guid, EFI_NATIVE_INTERFACE,
                                              block_io->Protocol()));
    return bound_.Append(Bound{controller, std::move(scsi_disk), std::move(block_io)});
  };
  auto bound = bind();
  if (!bound) boot->CloseProtocol(controller, &g_scsi_io_guid, Image(), controller);
  return bound;
}

Result<> DiskDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    if (bound_[i].controller != controller) continue;
    TRY_STATUS(BootServices()->UninstallProtocolInterface(controller, &g_block_io_guid,
                                                          bound_[i].block_io->Protocol()));
    BootServices()->CloseProtocol(controller, &g_scsi_io_guid, Image(), controller);
    bound_.Erase(i);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

}  // namespace scsi
