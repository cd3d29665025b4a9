// What the handle database needs of device paths: the protocol's GUID and a bounded walk over
// the nodes of a path's first instance. The walk works on raw pointers from callers, so it
// bounds every path it follows.
#pragma once

#include <cstring>

#include "base/result.h"
#include "uefi/device_path.h"
#include "uefi/system_table.h"

namespace dxe {

inline constexpr EFI_GUID kDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

inline constexpr UINT8 kEndDevicePathType = 0x7F;
inline constexpr UINT8 kEndEntireDevicePathSubtype = 0xFF;
inline constexpr UINT8 kEndInstanceDevicePathSubtype = 0x01;
inline constexpr size_t kDevicePathNodeHeaderBytes = 4;
// A path that has not ended after this many bytes is taken as damaged.
inline constexpr size_t kMaxDevicePathBytes = 0x10000;

inline size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Length[0] | (size_t{node->Length[1]} << 8);
}

inline bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == kEndDevicePathType;
}

inline const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const uint8_t*>(node) +
                                                           NodeLength(node));
}

// The bytes of the first instance up to its end node, calling `at_boundary(offset)` at the start
// of every node. A node shorter than its header or a path without an end is damaged.
template <typename Boundary>
Result<size_t> WalkFirstInstance(const EFI_DEVICE_PATH_PROTOCOL* path, Boundary at_boundary) {
  size_t offset = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path;; node = NextNode(node)) {
    at_boundary(offset);
    if (IsEndNode(node)) return offset;
    const size_t length = NodeLength(node);
    if (length < kDevicePathNodeHeaderBytes || length > kMaxDevicePathBytes - offset) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    offset += length;
  }
}

inline Result<size_t> FirstInstanceBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  return WalkFirstInstance(path, [](size_t) {});
}

}  // namespace dxe
