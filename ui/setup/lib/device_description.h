// Names for bootable devices, as boot options show them: "UEFI " and what the device says of
// itself (a USB device's strings, a disk's model and serial number, a network adapter's MAC
// address) or, failing that, what its device path says it is.
#pragma once

#include <optional>
#include <span>

#include "base/device_path/reader.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"

// A platform's renaming of a device: given the handle and the description made for it, a new
// one, or an empty string to keep it.
using DescriptionHandler = WideString (*)(EFI_HANDLE handle, WideView description);

// "UEFI " and the first name that a namer found, then replaced by the first handler that
// answers. Empty when no namer knew the device.
Result<WideString> DescribeBootDevice(EFI_HANDLE handle,
                                      std::span<const DescriptionHandler> handlers = {});

// Leading blanks are dropped and every run of blanks becomes one; one trailing blank stays.
void CollapseBlanks(WideString& text);

// The namers' readings of what devices report, apart from the devices. Each is empty when the
// data says nothing.
// ATA identify data (512 bytes): model and serial number, each with the bytes of every word
// swapped.
Result<WideString> NameOfAtaIdentify(ByteView identify);
// SCSI inquiry data (96 bytes): vendor and product.
Result<WideString> NameOfScsiInquiry(ByteView inquiry);
// NVMe identify-controller data (4096 bytes) and the namespace: model, serial number, namespace.
Result<WideString> NameOfNvmeIdentify(ByteView identify, UINT32 namespace_id);
// A network device's path: "PXEv4 (MAC:...)", "HTTPv6 (MAC:... VLAN5)" and the like.
Result<WideString> NameOfNetworkPath(DevicePathView path);

// What a device is by the shape of its path, for devices that say nothing else.
struct DeviceTraits {
  bool has_block_io;
  bool removable;
  bool has_file_system;
};
WideView NameOfPathShape(DevicePathView path, const DeviceTraits& traits);
