// The PCI I/O protocol of one simulated function, as the bus driver would install it: its
// configuration space and BAR accesses go to a virtio::PciFunction, and its attributes are kept
// so that a test sees what a driver turned on and whether it put them back.
#pragma once

#include <cstring>

#include "platform/virtio/transport.h"
#include "uefi/pci_io.h"

struct PciIoDouble {
  explicit PciIoDouble(virtio::PciFunction& target) : function(&target) {
    protocol.Mem = {MemRead, MemWrite};
    protocol.Pci = {ConfigRead, ConfigWrite};
    protocol.Attributes = Attributes;
  }

  static int Bytes(EFI_PCI_IO_PROTOCOL_WIDTH width) { return 1 << (width & 3); }
  static PciIoDouble& Of(EFI_PCI_IO_PROTOCOL* self) {
    return *reinterpret_cast<PciIoDouble*>(self);
  }

  static EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                   UINT8 bar, UINT64 offset, UINTN count, void* buffer) {
    const int bytes = Bytes(width);
    for (UINTN i = 0; i < count; ++i) {
      const uint64_t value = Of(self).function->BarRead(bar, offset + i * bytes, bytes);
      std::memcpy(static_cast<uint8_t*>(buffer) + i * bytes, &value, bytes);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                    UINT8 bar, UINT64 offset, UINTN count, void* buffer) {
    const int bytes = Bytes(width);
    for (UINTN i = 0; i < count; ++i) {
      uint64_t value = 0;
      std::memcpy(&value, static_cast<uint8_t*>(buffer) + i * bytes, bytes);
      Of(self).function->BarWrite(bar, offset + i * bytes, bytes, value);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                      UINT32 offset, UINTN count, void* buffer) {
    const int bytes = Bytes(width);
    for (UINTN i = 0; i < count; ++i) {
      const UINT32 at = offset + static_cast<UINT32>(i * bytes);
      const uint32_t dword = Of(self).function->ConfigRead32(static_cast<uint16_t>(at & ~3u));
      const uint32_t value = dword >> ((at & 3) * 8);
      std::memcpy(static_cast<uint8_t*>(buffer) + i * bytes, &value, bytes);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32,
                                       UINTN, void*) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* self,
                                      EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                      UINT64 attributes, UINT64* result) {
    PciIoDouble& io = Of(self);
    switch (operation) {
      case EfiPciIoAttributeOperationGet:
        *result = io.attributes;
        return EFI_SUCCESS;
      case EfiPciIoAttributeOperationSupported:
        *result = io.supported;
        return EFI_SUCCESS;
      case EfiPciIoAttributeOperationSet:
        io.attributes = attributes;
        return EFI_SUCCESS;
      case EfiPciIoAttributeOperationEnable:
        io.attributes |= attributes;
        return EFI_SUCCESS;
      case EfiPciIoAttributeOperationDisable:
        io.attributes &= ~attributes;
        return EFI_SUCCESS;
      default:
        return EFI_INVALID_PARAMETER;
    }
  }

  EFI_PCI_IO_PROTOCOL protocol{};  // first, so that a protocol pointer is the double's
  virtio::PciFunction* function;
  UINT64 attributes = EFI_PCI_IO_ATTRIBUTE_IO;
  UINT64 supported =
      EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
};
static_assert(std::is_standard_layout_v<PciIoDouble>);
