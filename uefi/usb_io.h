// The USB I/O protocol of the UEFI specification, as far as the boot manager reads it: a USB
// device's descriptors and strings. The transfer members stay in their places for callers that
// use them.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

#pragma pack(push, 1)
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};

struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
#pragma pack(pop)
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_IO_PROTOCOL;
using EFI_USB_IO_GET_DEVICE_DESCRIPTOR =
    EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
using EFI_USB_IO_GET_INTERFACE_DESCRIPTOR = EFI_STATUS(EFIAPI*)(
    EFI_USB_IO_PROTOCOL* This, EFI_USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor);
// The string is new pool memory that the caller frees.
using EFI_USB_IO_GET_STRING_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This,
                                                             UINT16 LangID, UINT8 StringID,
                                                             CHAR16** String);
// The table belongs to the device; the caller does not free it.
using EFI_USB_IO_GET_SUPPORTED_LANGUAGE = EFI_STATUS(EFIAPI*)(EFI_USB_IO_PROTOCOL* This,
                                                              UINT16** LangIDTable,
                                                              UINT16* TableSize);

struct EFI_USB_IO_PROTOCOL {
  void* UsbControlTransfer;
  void* UsbBulkTransfer;
  void* UsbAsyncInterruptTransfer;
  void* UsbSyncInterruptTransfer;
  void* UsbIsochronousTransfer;
  void* UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  void* UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  void* UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE UsbGetSupportedLanguages;
  void* UsbPortReset;
};
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * sizeof(void*));

// The language of USB string descriptors that the boot manager names devices in: US English.
inline constexpr UINT16 kUsbLanguageUsEnglish = 0x0409;
