// Device paths the firmware already holds in memory (from the handle database or a protocol):
// stepping through their nodes, measuring, copying and joining them through the platform's
// device-path utilities, the path of a handle, a file path on a device, and the path as text.
// Paths from outside are read with base/device_path/reader.h instead.
#pragma once

#include "base/pool.h"
#include "uefi/device_path.h"

// --- Nodes ----------------------------------------------------------------------------------

inline UINT8 DevicePathNodeType(const EFI_DEVICE_PATH_PROTOCOL* node) { return node->Type; }
inline UINT8 DevicePathNodeSubType(const EFI_DEVICE_PATH_PROTOCOL* node) { return node->SubType; }
inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return static_cast<UINT16>(node->Length[0] | (node->Length[1] << 8));
}
inline void SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL* node, UINT16 length) {
  node->Length[0] = static_cast<UINT8>(length);
  node->Length[1] = static_cast<UINT8>(length >> 8);
}
inline const EFI_DEVICE_PATH_PROTOCOL* AdvanceDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) +
                                                           DevicePathNodeLength(node));
}
inline EFI_DEVICE_PATH_PROTOCOL* AdvanceDevicePathNode(EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(node) +
                                                     DevicePathNodeLength(node));
}
// True for the end-of-entire-path node only, not for the end of an instance.
inline bool IsEndOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
void WriteEndOfDevicePath(EFI_DEVICE_PATH_PROTOCOL* node);

// --- Whole paths ----------------------------------------------------------------------------

// Locates the platform's device-path utilities; an image's start-up runs it once. Until they are
// found the three routines below give 0 or null.
void LocateDevicePathUtilities();

// The size in bytes, end node included.
UINTN GetDevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL* path);

// The size of a path from a caller, up to and including its end node, counted without any
// protocol; 0 when a node is shorter than its header or no end comes within 64 KB.
size_t BoundedDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path);
// A new pool copy; null when the pool has no room.
Pooled<EFI_DEVICE_PATH_PROTOCOL> CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path);
// First followed by second in a new pool path; either may be null.
Pooled<EFI_DEVICE_PATH_PROTOCOL> JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL* first,
                                                 const EFI_DEVICE_PATH_PROTOCOL* second);

// The handle's own device path (borrowed from the handle database), or null.
EFI_DEVICE_PATH_PROTOCOL* DevicePathOfHandle(EFI_HANDLE handle);

// A new pool path: the device path of `device` (when one is given and has a path), then one
// media file-path node for `file_name`, then the end node. Null when the pool has no room or the
// name is too long for one node.
Pooled<EFI_DEVICE_PATH_PROTOCOL> BuildFileDevicePath(EFI_HANDLE device, const CHAR16* file_name);

// The path as new pool text from the platform's device-path-to-text protocol, or null while the
// platform has none; the protocol is looked for again on each call until it is found.
Pooled<CHAR16> DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL* path, bool display_only,
                                bool allow_shortcuts);
