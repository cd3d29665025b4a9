// Feeds arbitrary bytes, as the paths of boot options and the partition-device cache that the
// operating system can write, to the pure parts of short-form expansion: the cache check, the
// multi-instance edits and the matchers. None may read outside what it was given.
#include <cstdlib>

#include "tests/host/support/test_allocator.h"
#include "ui/setup/lib/device_description.h"
#include "ui/setup/lib/multi_path.h"
#include "ui/setup/lib/path_matching.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallAllocator(TheTestAllocator());
  const ByteView bytes(data, size);
  (void)IsValidPartitionCache(bytes);
  const auto first = DevicePathView::Parse(bytes);
  if (!first) return 0;
  const ByteView rest = bytes.subspan(first->Size());
  const auto second = DevicePathView::Parse(rest);

  (void)NameOfNetworkPath(*first);
  (void)NameOfPathShape(*first, {true, size % 2 == 0, true});
  for (DevicePathNode node : first->Nodes()) {
    (void)ReadUsbWwid(node);
    if (second) {
      (void)MatchPartitionNode(*second, node);
      (void)UsbClassMatches(node, {}, {});
    }
  }
  if (!second) return 0;
  (void)LoadFilePathMatches(*first, *second);
  (void)PathInMultiPath(*first, *second);
  if (const auto removed = RemovePathInstance(*first, *second); removed && *removed) {
    Check(CountInstances(removed->View()) <= CountInstances(*first));
  }
  // What is put first is one device's path: the first instance of the second path.
  const auto device = OwnedDevicePath::FromNodes((*second->EachInstance().begin()).Bytes());
  if (!device) return 0;
  if (const auto cache = PutInstanceFirst(device->View(), *first, 12); cache && *cache) {
    Check(CountInstances(cache->View()) <= 12);
  }
  return 0;
}
