// The two SCSI drivers: the bus driver gives every target and LUN behind an extended SCSI
// pass-thru a child handle with EFI_SCSI_IO_PROTOCOL and a device path; the disk driver gives
// every such child that is a direct-access unit the block I/O protocol.
#pragma once

#include "base/device_path/owned_path.h"
#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/disk/block_io.h"
#include "platform/scsi/scsi_disk.h"

namespace scsi {

// One target and LUN behind a pass-thru.
class ScsiIoChild {
 public:
  ScsiIoChild(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru, const UINT8* target, UINT64 lun,
              UINT8 type);
  EFI_SCSI_IO_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE handle = nullptr;
  OwnedDevicePath path;

 private:
  Result<> GetDeviceType(UINT8* type);
  Result<> GetDeviceLocation(UINT8** target, UINT64* lun);
  Result<> ResetBus();
  Result<> ResetDevice();
  Result<> ExecuteScsiCommand(EFI_SCSI_IO_SCSI_REQUEST_PACKET* packet, EFI_EVENT event);

  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru_;
  UINT8 target_[TARGET_MAX_BYTES];
  UINT64 lun_;
  UINT8 type_;
  ProtocolInstance<EFI_SCSI_IO_PROTOCOL> protocol_;
};

class BusDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  BusDriver() : UefiDriver(kVersion, u"SCSI bus") {}
  ~BusDriver() override;
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  struct Bus {
    EFI_HANDLE controller;
    Vector<ScsiIoChild*> children;
  };
  Result<> AddChild(Bus& bus, EFI_EXT_SCSI_PASS_THRU_PROTOCOL* pass_thru, DevicePathView parent,
                    const UINT8* target, UINT64 lun);
  Result<> RemoveChild(Bus& bus, size_t index);
  Vector<Bus*> buses_;
};

class DiskDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  DiskDriver() : UefiDriver(kVersion, u"SCSI disk") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;

 private:
  // The block I/O goes before the disk it stands on.
  struct Bound {
    EFI_HANDLE controller;
    Owned<ScsiDisk> disk;
    Owned<disk::BlockIoInstance> block_io;
  };
  Vector<Bound> bound_;
};

}  // namespace scsi
