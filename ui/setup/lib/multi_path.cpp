#include "ui/setup/lib/multi_path.h"

#include <algorithm>

#include "base/vector.h"

namespace {

constexpr UINT8 kEndInstance[] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                  kDevicePathHeaderSize, 0};

// The instances to keep, joined by end-of-instance nodes and closed as a whole.
Result<OwnedDevicePath> JoinInstances(std::span<const ByteView> instances) {
  if (instances.empty()) return OwnedDevicePath();
  size_t size = 0;
  for (ByteView instance : instances) size += instance.size() + sizeof(kEndInstance);
  auto nodes = TRY(Buffer::Allocate(size - sizeof(kEndInstance)));
  ByteWriter writer(nodes.MutableView());
  for (size_t i = 0; i < instances.size(); ++i) {
    if (i != 0) TRY(writer.Write(ByteView(kEndInstance)));
    TRY(writer.Write(instances[i]));
  }
  return OwnedDevicePath::FromNodes(nodes.View());
}

bool AgreeOverShorter(ByteView first, ByteView second) {
  const size_t length = std::min(first.size(), second.size());
  return std::ranges::equal(first.first(length), second.first(length));
}

}  // namespace

bool PathInMultiPath(DevicePathView multi, DevicePathView path) {
  const ByteView wanted = path.Nodes().Bytes();
  for (DevicePathNodes instance : multi.EachInstance()) {
    if (std::ranges::equal(instance.Bytes(), wanted)) return true;
  }
  return false;
}

Result<OwnedDevicePath> RemovePathInstance(DevicePathView multi, DevicePathView path) {
  const ByteView removed = path.Nodes().Bytes();
  Vector<ByteView> kept;
  for (DevicePathNodes instance : multi.EachInstance()) {
    if (!AgreeOverShorter(instance.Bytes(), removed)) TRY(kept.Append(instance.Bytes()));
  }
  return JoinInstances(kept);
}

Result<OwnedDevicePath> PutInstanceFirst(DevicePathView instance,
                                         std::optional<DevicePathView> multi, size_t limit) {
  OwnedDevicePath others;
  if (multi && PathInMultiPath(*multi, instance)) {
    others = TRY(RemovePathInstance(*multi, instance));
    multi.reset();
    if (others) multi = others.View();
  }
  Vector<ByteView> instances;
  TRY(instances.Append(instance.Nodes().Bytes()));
  if (multi) {
    for (DevicePathNodes other : multi->EachInstance()) {
      if (instances.size() >= limit) break;
      TRY(instances.Append(other.Bytes()));
    }
  }
  return JoinInstances(instances);
}

size_t CountInstances(DevicePathView multi) {
  size_t count = 0;
  for ([[maybe_unused]] DevicePathNodes instance : multi.EachInstance()) ++count;
  return count;
}
