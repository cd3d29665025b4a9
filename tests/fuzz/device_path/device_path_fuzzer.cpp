// Feeds arbitrary bytes to the device-path reader and walks whatever it accepts, checking that
// every node and instance it hands out lies inside the path.
#include <cstdlib>

#include "base/device_path/reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(ByteView inner, ByteView outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  const auto path = DevicePathView::Parse(bytes);
  if (!path) return 0;
  Check(Inside(path->Bytes(), bytes) && path->Size() >= kDevicePathHeaderSize);

  size_t walked = 0;
  for (DevicePathNode node : path->Nodes()) {
    Check(Inside(node.Bytes(), path->Bytes()) && node.Length() >= kDevicePathHeaderSize);
    Check(!node.IsEndOfPath());
    walked += node.Length();
    (void)node.As<HARDDRIVE_DEVICE_PATH>();
    (void)node.As<IPv6_DEVICE_PATH>();
  }
  Check(walked + kDevicePathHeaderSize == path->Size());

  size_t instances = 0;
  for (DevicePathNodes instance : path->EachInstance()) {
    Check(Inside(instance.Bytes(), path->Bytes()));
    for (DevicePathNode node : instance) Check(node.Type() != END_DEVICE_PATH_TYPE);
    ++instances;
  }
  Check((instances > 1) == path->IsMultiInstance());
  Check(DevicePathView::ParseExact(path->Bytes()).has_value());
  return 0;
}
