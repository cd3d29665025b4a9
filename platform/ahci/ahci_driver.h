// The driver that binds AHCI adapters on PCI: it takes each adapter the bus driver found and
// gives every disk on it a child handle, with its SATA device path, block I/O and disk
// information (the disk's IDENTIFY DEVICE data).
#pragma once

#include "base/buffer.h"
#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/ahci/ahci.h"
#include "platform/disk/block_io.h"
#include "platform/drivers/pci_function.h"
#include "uefi/disk_info.h"

namespace ahci {

inline constexpr uint32_t kClassAhci = 0x010601;  // mass storage, SATA, AHCI 1.0
inline constexpr uint8_t kAbarIndex = 5;

// The adapter's registers through its function's PCI I/O.
class PciIoHba final : public Hba {
 public:
  PciIoHba(EFI_PCI_IO_PROTOCOL* io, EFI_BOOT_SERVICES* boot_services)
      : io_(io), bs_(boot_services) {}
  uint32_t Read32(uint32_t offset) override;
  void Write32(uint32_t offset, uint32_t value) override;
  void Wait(uint32_t microseconds) override;

 private:
  EFI_PCI_IO_PROTOCOL* io_;
  EFI_BOOT_SERVICES* bs_;
};

// The disk information protocol of one disk.
class DiskInfoInstance {
 public:
  explicit DiskInfoInstance(const Disk& disk) : disk_(disk) {}
  DiskInfoInstance(const DiskInfoInstance&) = delete;

  EFI_DISK_INFO_PROTOCOL* Protocol() { return protocol_.get(); }

  EFI_STATUS Inquiry(void* data, UINT32* size);
  EFI_STATUS Identify(void* data, UINT32* size);
  EFI_STATUS SenseData(void* data, UINT32* size, UINT8* count);
  EFI_STATUS WhichIde(UINT32* channel, UINT32* device);

 private:
  const Disk& disk_;
  ProtocolInstance<EFI_DISK_INFO_PROTOCOL> protocol_{
      this,
      {.Interface = EFI_DISK_INFO_AHCI_INTERFACE_GUID,
       .Inquiry = Thunk<&DiskInfoInstance::Inquiry>{},
       .Identify = Thunk<&DiskInfoInstance::Identify>{},
       .SenseData = Thunk<&DiskInfoInstance::SenseData>{},
       .WhichIde = Thunk<&DiskInfoInstance::WhichIde>{}}};
};

class AhciDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  AhciDriver() : UefiDriver(kVersion, u"AHCI") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;
  Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override;

 private:
  struct Child {
    EFI_HANDLE handle;
    Disk* disk;
    Owned<disk::BlockIoInstance> block_io;
    Owned<DiskInfoInstance> disk_info;
    Buffer device_path;
  };
  struct Adapter {
    EFI_HANDLE controller;
    drivers::DecodingAndBusMaster attributes;
    Owned<PciIoHba> hba;
    Controller ahci;
    Vector<Owned<Child>> children;
  };

  Result<> Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io, EFI_DEVICE_PATH_PROTOCOL* path);
  Result<> AddChild(Adapter& adapter, EFI_DEVICE_PATH_PROTOCOL* path, Disk& disk);
  Result<> RemoveChild(Adapter& adapter, size_t index);
  void Release(size_t adapter);

  Vector<Owned<Adapter>> adapters_;
};

}  // namespace ahci
