// Reaching a PCI function through the PCI I/O protocol its bus driver installed: what device
// drivers read of its identity, and the attribute change they make for as long as they drive it.
#pragma once

#include "base/driver/uefi_driver.h"
#include "base/result.h"
#include "uefi/pci_io.h"

namespace drivers {

struct PciIdentity {
  uint16_t vendor_id;
  uint16_t device_id;
  uint32_t class_code;  // base class, sub-class and programming interface in bits 23-0
  uint16_t subsystem_id;
};

Result<PciIdentity> IdentityOf(EFI_PCI_IO_PROTOCOL* io);

// The PCI I/O protocol's GUID as the boot services take it.
EFI_GUID* PciIoGuid();

// What a PCI device driver's Supported reads: the identity of the function on `controller`. The
// driver opens its PCI I/O by driver for the reading only, so a function that another driver
// holds is refused.
Result<PciIdentity> ControllerIdentity(const UefiDriver& driver, EFI_HANDLE controller);

// What its Start does: opens the PCI I/O by driver and hands it to `bind`; it stays open only
// when `bind` succeeds.
template <typename Bind>
Result<> BindPciIo(const UefiDriver& driver, EFI_HANDLE controller, Bind&& bind) {
  EFI_BOOT_SERVICES* bs = driver.BootServices();
  void* io = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, PciIoGuid(), &io, driver.Image(), controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER));
  Result<> bound = bind(static_cast<EFI_PCI_IO_PROTOCOL*>(io));
  if (!bound) bs->CloseProtocol(controller, PciIoGuid(), driver.Image(), controller);
  return bound;
}

// Turns on memory decoding and bus mastering; Restore puts back the attributes found.
class DecodingAndBusMaster {
 public:
  static Result<DecodingAndBusMaster> Enable(EFI_PCI_IO_PROTOCOL* io);
  void Restore();

 private:
  DecodingAndBusMaster(EFI_PCI_IO_PROTOCOL* io, UINT64 original) : io_(io), original_(original) {}
  EFI_PCI_IO_PROTOCOL* io_;
  UINT64 original_;
};

// The PCI I/O width of an access of `bytes` (1, 2, 4 or 8).
EFI_PCI_IO_PROTOCOL_WIDTH WidthOf(int bytes);

}  // namespace drivers
