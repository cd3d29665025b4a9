#include "platform/drivers/pci_function.h"

namespace drivers {
namespace {

constexpr UINT32 kIdRegister = 0x00;
constexpr UINT32 kRevisionAndClassRegister = 0x08;
constexpr UINT32 kSubsystemRegister = 0x2C;  // subsystem vendor, then subsystem ID
constexpr UINT64 kDriverAttributes = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

}  // namespace

Result<PciIdentity> IdentityOf(EFI_PCI_IO_PROTOCOL* io) {
  UINT32 id = 0;
  UINT32 revision_and_class = 0;
  TRY_STATUS(io->Pci.Read(io, EfiPciIoWidthUint32, kIdRegister, 1, &id));
  TRY_STATUS(
      io->Pci.Read(io, EfiPciIoWidthUint32, kRevisionAndClassRegister, 1, &revision_and_class));
  UINT32 subsystem = 0;
  TRY_STATUS(io->Pci.Read(io, EfiPciIoWidthUint32, kSubsystemRegister, 1, &subsystem));
  return PciIdentity{.vendor_id = static_cast<uint16_t>(id),
                     .device_id = static_cast<uint16_t>(id >> 16),
                     .class_code = revision_and_class >> 8,
                     .subsystem_id = static_cast<uint16_t>(subsystem >> 16)};
}

EFI_GUID* PciIoGuid() { return const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID); }

Result<PciIdentity> ControllerIdentity(const UefiDriver& driver, EFI_HANDLE controller) {
  EFI_BOOT_SERVICES* bs = driver.BootServices();
  void* io = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, PciIoGuid(), &io, driver.Image(), controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto identity = IdentityOf(static_cast<EFI_PCI_IO_PROTOCOL*>(io));
  bs->CloseProtocol(controller, PciIoGuid(), driver.Image(), controller);
  return identity;
}

Result<DecodingAndBusMaster> DecodingAndBusMaster::Enable(EFI_PCI_IO_PROTOCOL* io) {
  UINT64 original = 0;
  TRY_STATUS(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &original));
  UINT64 supported = 0;
  TRY_STATUS(io->Attributes(io, EfiPciIoAttributeOperationSupported, 0, &supported));
  if ((supported & kDriverAttributes) != kDriverAttributes) return Failure(EFI_UNSUPPORTED);
  TRY_STATUS(io->Attributes(io, EfiPciIoAttributeOperationEnable, kDriverAttributes, nullptr));
  return DecodingAndBusMaster(io, original);
}

void DecodingAndBusMaster::Restore() {
  io_->Attributes(io_, EfiPciIoAttributeOperationSet, original_, nullptr);
}

EFI_PCI_IO_PROTOCOL_WIDTH WidthOf(int bytes) {
  switch (bytes) {
    case 1:
      return EfiPciIoWidthUint8;
    case 2:
      return EfiPciIoWidthUint16;
    case 8:
      return EfiPciIoWidthUint64;
    default:
      return EfiPciIoWidthUint32;
  }
}

}  // namespace drivers
