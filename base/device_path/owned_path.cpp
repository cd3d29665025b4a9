#include "base/device_path/owned_path.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr EFI_DEVICE_PATH_PROTOCOL kEndNode = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {kDevicePathHeaderSize, 0}};

}  // namespace

Result<OwnedDevicePath> OwnedDevicePath::Assemble(ByteView nodes, ByteView tail) {
  auto bytes = TRY(Buffer::Allocate(nodes.size() + tail.size()));
  ByteWriter writer(bytes.MutableView());
  TRY(writer.Write(nodes));
  TRY(writer.Write(tail));
  TRY(DevicePathView::ParseExact(bytes.View()));
  return OwnedDevicePath(std::move(bytes));
}

Result<DevicePathView> ViewOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto* start = reinterpret_cast<const uint8_t*>(path);
  size_t size = 0;
  for (;;) {
    if (size + kDevicePathHeaderSize > kLongestMemoryPath) return Failure(EFI_INVALID_PARAMETER);
    EFI_DEVICE_PATH_PROTOCOL node;
    std::memcpy(&node, start + size, sizeof(node));
    const size_t length = node.Length[0] | (node.Length[1] << 8);
    if (length < kDevicePathHeaderSize) return Failure(EFI_INVALID_PARAMETER);
    size += length;
    if (node.Type == END_DEVICE_PATH_TYPE && node.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
  }
  return DevicePathView::ParseExact(BytesAt(path, size));
}

Result<OwnedDevicePath> OwnedDevicePath::CopyOf(DevicePathView path) {
  return OwnedDevicePath(TRY(Buffer::CopyOf(path.Bytes())));
}

Result<OwnedDevicePath> OwnedDevicePath::FromNodes(ByteView nodes) {
  return Assemble(nodes, BytesOf(kEndNode));
}

Result<OwnedDevicePath> OwnedDevicePath::Join(DevicePathView first, DevicePathView second) {
  return Assemble(first.Nodes().Bytes(), second.Bytes());
}

Result<OwnedDevicePath> OwnedDevicePath::Join(DevicePathView first, ByteView second_nodes) {
  auto bytes =
      TRY(Buffer::Allocate(first.Nodes().Bytes().size() + second_nodes.size() + sizeof(kEndNode)));
  ByteWriter writer(bytes.MutableView());
  TRY(writer.Write(first.Nodes().Bytes()));
  TRY(writer.Write(second_nodes));
  TRY(writer.Write(kEndNode));
  TRY(DevicePathView::ParseExact(bytes.View()));
  return OwnedDevicePath(std::move(bytes));
}

bool SameDevicePath(DevicePathView first, DevicePathView second) {
  return std::ranges::equal(first.Bytes(), second.Bytes());
}

bool DevicePathStartsWith(DevicePathView path, DevicePathView prefix) {
  const ByteView nodes = path.Nodes().Bytes();
  const ByteView start = prefix.Nodes().Bytes();
  return start.size() <= nodes.size() && std::ranges::equal(start, nodes.first(start.size()));
}
