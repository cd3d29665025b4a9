// A device path that its holder owns: always complete and checked, so its view can be handed out
// without a second look. Beside it, the measure of a path that the firmware itself holds in
// memory (from the handle database or a protocol), where no view with a known end exists yet.
#pragma once

#include "base/buffer.h"
#include "base/device_path/reader.h"

// A path in firmware memory, found by walking its headers up to the end-of-entire-path node.
// EFI_INVALID_PARAMETER for a null path, a node shorter than its header, or a path longer than
// kLongestMemoryPath, which no path of this firmware comes near.
inline constexpr size_t kLongestMemoryPath = 0x10000;
Result<DevicePathView> ViewOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path);

class OwnedDevicePath {
 public:
  OwnedDevicePath() = default;  // holds no path

  static Result<OwnedDevicePath> CopyOf(DevicePathView path);
  // The nodes (no end node among them) closed by an end node.
  static Result<OwnedDevicePath> FromNodes(ByteView nodes);
  // The nodes of `first` followed by the whole of `second`.
  static Result<OwnedDevicePath> Join(DevicePathView first, DevicePathView second);
  static Result<OwnedDevicePath> Join(DevicePathView first, ByteView second_nodes);

  bool empty() const { return bytes_.empty(); }
  explicit operator bool() const { return !empty(); }
  // Only for a path that is not empty.
  DevicePathView View() const { return *DevicePathView::Parse(bytes_.View()); }
  ByteView Bytes() const { return bytes_.View(); }
  // For C interfaces; null when empty. Interfaces that take a non-const path do not change it.
  EFI_DEVICE_PATH_PROTOCOL* get() const {
    return empty()
               ? nullptr
               : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(bytes_.data()));
  }

  void Reset() { bytes_.Reset(); }

 private:
  explicit OwnedDevicePath(Buffer bytes) : bytes_(std::move(bytes)) {}
  static Result<OwnedDevicePath> Assemble(ByteView nodes, ByteView tail);
  Buffer bytes_;
};

// True when both paths hold the same bytes.
bool SameDevicePath(DevicePathView first, DevicePathView second);
// True when the nodes of `path` begin with the nodes of `prefix` (end nodes not compared).
bool DevicePathStartsWith(DevicePathView path, DevicePathView prefix);
