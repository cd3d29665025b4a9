// The driver that binds virtio block devices on PCI: it drives each modern virtio block
// function the bus driver found and gives its handle the block I/O protocol.
#pragma once

#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/disk/block_io.h"
#include "platform/drivers/pci_function.h"
#include "platform/virtio/block.h"

namespace virtio {

// A function's PCI I/O as the virtio transport needs it.
class PciIoFunction final : public PciFunction {
 public:
  explicit PciIoFunction(EFI_PCI_IO_PROTOCOL* io) : io_(io) {}
  uint32_t ConfigRead32(uint16_t offset) override;
  uint64_t BarRead(uint8_t bar, uint64_t offset, int width) override;
  void BarWrite(uint8_t bar, uint64_t offset, int width, uint64_t value) override;

 private:
  EFI_PCI_IO_PROTOCOL* io_;
};

class BlockDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  BlockDriver() : UefiDriver(kVersion, u"Virtio block") {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;
  Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override;

 private:
  // Members are torn down in reverse: the block I/O first, then the device, then the function.
  struct Bound {
    EFI_HANDLE controller;
    drivers::DecodingAndBusMaster attributes;
    Owned<PciIoFunction> function;
    Owned<BlockDevice> device;
    Owned<disk::BlockIoInstance> block_io;
  };
  Result<> Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io);

  Vector<Bound> bound_;
};

}  // namespace virtio
