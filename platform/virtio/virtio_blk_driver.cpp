/*
 * Connects virtio PCI block functions to UEFI. Supported checks the IDs; Start has Bind build the
 * chain from PciIoFunction through BlockDevice to the block I/O instance and publish the protocol
 * on the controller's handle. The device works through the function object, so bound_ keeps the
 * whole chain together until Stop takes it apart.
 */
#include "platform/virtio/virtio_blk_driver.h"

#include "uefi/block_io.h"

namespace virtio {
namespace {

constexpr const CHAR16* kControllerName = u"Virtio block device";

EFI_GUID* BlockIoGuid() { return const_cast<EFI_GUID*>(&EFI_BLOCK_IO_PROTOCOL_GUID); }

}  // namespace

uint32_t PciIoFunction::ConfigRead32(uint16_t offset) {
  // Preset to all ones: a failed read that stores nothing then yields vendor 0xFFFF, which
  // DeviceTypeOf rejects.
  UINT32 value = ~UINT32{0};
  io_->Pci.Read(io_, EfiPciIoWidthUint32, offset, 1, &value);
  return value;
}

uint64_t PciIoFunction::BarRead(uint8_t bar, uint64_t offset, int width) {
  // A read that fails answers all ones, as an absent device does on the bus.
  UINT64 value = ~UINT64{0};
  if (EFI_ERROR(io_->Mem.Read(io_, drivers::WidthOf(width), bar, offset, 1, &value))) return value;
  // The preset ones above a narrow read are cut off, so width 2 keeps the low 16 bits. Width 8 is
  // handled apart because shifting by 64 is undefined.
  return width == 8 ? value : value & ((UINT64{1} << (8 * width)) - 1);
}

void PciIoFunction::BarWrite(uint8_t bar, uint64_t offset, int width, uint64_t value) {
  UINT64 copy = value;
  io_->Mem.Write(io_, drivers::WidthOf(width), bar, offset, 1, &copy);
}

Result<> BlockDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  const auto identity = TRY(drivers::ControllerIdentity(*this, controller));
  if (DeviceTypeOf(identity.vendor_id, identity.device_id, identity.subsystem_id) != kDeviceBlock) {
    return Failure(EFI_UNSUPPORTED);
  }
  return {};
}

Result<> BlockDriver::Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io) {
  // Room is made before anything is published, so that the Append after the protocol is installed
  // does not fail for want of memory.
  TRY(bound_.Reserve(bound_.size() + 1));
  auto attributes = TRY(drivers::DecodingAndBusMaster::Enable(io));
  auto bind = [&]() -> Result<> {
    auto function = TRY(Owned<PciIoFunction>::Make(io));
    auto device = TRY(BlockDevice::Start(*function));
    auto block_io = TRY(Owned<disk::BlockIoInstance>::Make(*device, false));
    // A handle that is not null makes the firmware add the protocol to the controller itself
    // instead of creating a new handle.
    EFI_HANDLE handle = controller;
    TRY_STATUS(BootServices()->InstallProtocolInterface(
        &handle, BlockIoGuid(), EFI_NATIVE_INTERFACE, block_io->Protocol()));
    return bound_.Append(Bound{controller, attributes,
                               static_cast<Owned<PciIoFunction>&&>(function),
                               static_cast<Owned<BlockDevice>&&>(device),
                               static_cast<Owned<disk::BlockIoInstance>&&>(block_io)});
  };
  auto bound = bind();
  // A device that was started and could not be offered is stopped by its destructor above.
  if (!bound) attributes.Restore();
  return bound;
}

Result<> BlockDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return drivers::BindPciIo(*this, controller,
                            [&](EFI_PCI_IO_PROTOCOL* io) { return Bind(controller, io); });
}

Result<> BlockDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    Bound& bound = bound_[i];
    if (bound.controller != controller) continue;
    // Withdrawn first: if the firmware refuses, the call ends here with the device still running
    // and the binding intact.
    TRY_STATUS(BootServices()->UninstallProtocolInterface(controller, BlockIoGuid(),
                                                          bound.block_io->Protocol()));
    // The reset needs register access, so it comes before Restore. The device's destructor later
    // finds it stopped and leaves the registers alone.
    bound.device->Stop();
    bound.attributes.Restore();
    BootServices()->CloseProtocol(controller, drivers::PciIoGuid(), Image(), controller);
    bound_.Erase(i);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

Result<const CHAR16*> BlockDriver::ControllerName(EFI_HANDLE controller, EFI_HANDLE child) {
  if (child != nullptr) return Failure(EFI_UNSUPPORTED);
  for (const Bound& bound : bound_) {
    if (bound.controller == controller) return kControllerName;
  }
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace virtio
