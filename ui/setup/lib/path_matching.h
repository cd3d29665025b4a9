// The comparisons that turn a short-form option path into the device it means: a partition in
// a device's path, a network adapter whose addresses may have changed, a USB device by class or
// by serial number, and the check of the partition-device cache that the operating system can
// overwrite. Pure functions over checked views; a node too short for the fields they read
// matches nothing.
#pragma once

#include <optional>

#include "base/device_path/owned_path.h"
#include "base/wide_string.h"
#include "uefi/usb_io.h"

// True when a node of `device` is a hard-drive node for the same partition as `partition`
// (number, start, size, signature and its kind).
bool MatchPartitionNode(DevicePathView device, DevicePathNode partition);

// True when the paths agree node by node, where two IPv4, two IPv6 or two URI nodes match
// whatever they hold, and DNS nodes on either side are passed over; both must end together.
bool LoadFilePathMatches(DevicePathView device, DevicePathView option);

// What a USB class node asks of a device; 0xFFFF and 0xFF match anything. `interface` is the
// device's first interface, whose class counts when the device's own class is 0.
bool UsbClassMatches(DevicePathNode node, const EFI_USB_DEVICE_DESCRIPTOR& device,
                     const EFI_USB_INTERFACE_DESCRIPTOR& interface);

// The fixed fields of a USB WWID node, and the serial number that follows them (without a
// trailing NUL), copied out of the node.
struct UsbWwid {
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
  ByteView SerialNumber;  // UTF-16, at any alignment
};
std::optional<UsbWwid> ReadUsbWwid(DevicePathNode node);
// True when the UTF-16 `serial` ends with the node's serial number.
bool SerialEndsWith(WideView serial, ByteView node_serial);

// The cache "HDDP" is usable when it is one device path (instances allowed) whose file-path
// nodes each end with a UTF-16 NUL.
bool IsValidPartitionCache(ByteView bytes);
