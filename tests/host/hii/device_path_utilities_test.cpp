// The platform's device-path utilities protocol, member by member, over paths built here.
#include "platform/device_path/device_path_utilities.h"

#include <gtest/gtest.h>

#include "base/device_path/reader.h"
#include "base/pool.h"
#include "tests/host/hii/fake_firmware.h"

namespace {

// The result points into the vector's own storage, so it holds only while that vector lives and is
// not resized. That is why the paths below are kept in named locals.
const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

// The bytes of a pool path the protocol returned, which is then freed.
Bytes Taken(EFI_DEVICE_PATH_PROTOCOL* path) {
  EXPECT_NE(path, nullptr);
  if (path == nullptr) return {};
  // 0x10000 only bounds how far Parse may look for the end of the path. The returned copy covers
  // just the bytes of the parsed view.
  const auto view = DevicePathView::Parse(BytesAt(path, 0x10000));
  EXPECT_TRUE(view.has_value());
  Bytes bytes = view ? Bytes(view->Bytes().begin(), view->Bytes().end()) : Bytes();
  // The bytes are copied out before this call because the view still refers to the pool buffer.
  PoolFree(path);
  return bytes;
}

class DevicePathUtilities : public ::testing::Test {
 protected:
  void SetUp() override { firmware_.StartLibrary(); }
  FakeFirmware firmware_;
  const EFI_DEVICE_PATH_UTILITIES_PROTOCOL& utilities_ = device_path::UtilitiesProtocol();
};

TEST_F(DevicePathUtilities, MeasureCopyAndJoinWithNullsAsTheStandardSays) {
  const Bytes pci = PathBuilder().Pci(1, 0).End();
  const Bytes file = PathBuilder().File(u"a").End();
  const Bytes end = PathBuilder().End();
  EXPECT_EQ(utilities_.GetDevicePathSize(AsPath(pci)), pci.size());
  EXPECT_EQ(utilities_.GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(Taken(utilities_.DuplicateDevicePath(AsPath(pci))), pci);
  EXPECT_EQ(utilities_.DuplicateDevicePath(nullptr), nullptr);

  // The first path's end node is dropped in the join: 6 + 4 bytes and 8 + 4 bytes give 6 + 8 + 4 =
  // 18.
  EXPECT_EQ(Taken(utilities_.AppendDevicePath(AsPath(pci), AsPath(file))),
            PathBuilder().Pci(1, 0).File(u"a").End());
  EXPECT_EQ(Taken(utilities_.AppendDevicePath(nullptr, AsPath(file))), file);
  EXPECT_EQ(Taken(utilities_.AppendDevicePath(AsPath(pci), nullptr)), pci);
  // Two nulls still give an allocated path, a lone end node, and not a null pointer.
  EXPECT_EQ(Taken(utilities_.AppendDevicePath(nullptr, nullptr)), end);

  const Bytes node = PathBuilder().File(u"b").End();  // the node is read by its own length
  // The node's length field says 8, so the end node that follows it in the buffer is not taken as
  // part of it.
  EXPECT_EQ(Taken(utilities_.AppendDeviceNode(AsPath(pci), AsPath(node))),
            PathBuilder().Pci(1, 0).File(u"b").End());
  EXPECT_EQ(Taken(utilities_.AppendDeviceNode(nullptr, AsPath(node))), node);
  EXPECT_EQ(Taken(utilities_.AppendDeviceNode(AsPath(pci), nullptr)), pci);
}

TEST_F(DevicePathUtilities, InstancesAreAddedAndTakenOneByOne) {
  const Bytes first = PathBuilder().Pci(1, 0).End();
  const Bytes second = PathBuilder().Pci(2, 0).File(u"x").End();
  Bytes multi = Taken(utilities_.AppendDevicePathInstance(AsPath(first), AsPath(second)));
  EXPECT_EQ(multi, PathBuilder().Pci(1, 0).EndInstance().Pci(2, 0).File(u"x").End());
  EXPECT_TRUE(utilities_.IsDevicePathMultiInstance(AsPath(multi)));
  EXPECT_FALSE(utilities_.IsDevicePathMultiInstance(AsPath(first)));
  EXPECT_EQ(Taken(utilities_.AppendDevicePathInstance(nullptr, AsPath(second))), second);
  // A null instance is refused here, whereas AppendDevicePath treats a null second path as empty.
  EXPECT_EQ(utilities_.AppendDevicePathInstance(AsPath(first), nullptr), nullptr);

  // The walk moves through the bytes of multi itself, so that vector must stay unchanged until the
  // walk ends.
  auto* walk = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(multi.data());
  UINTN size = 0;
  // Inside multi this instance closes with an end-instance node. The returned copy closes with an
  // end-entire node, and size counts it: 6 + 4 = 10.
  EXPECT_EQ(Taken(utilities_.GetNextDevicePathInstance(&walk, &size)), first);
  EXPECT_EQ(size, first.size());
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(Taken(utilities_.GetNextDevicePathInstance(&walk, &size)), second);
  EXPECT_EQ(size, second.size());
  // A null walk pointer marks the last instance as taken, and a further call then returns null.
  EXPECT_EQ(walk, nullptr);
  EXPECT_EQ(utilities_.GetNextDevicePathInstance(&walk, &size), nullptr);
}

TEST_F(DevicePathUtilities, DamagedPathsAndShortNodesGiveNothing) {
  Bytes broken = PathBuilder().Pci(1, 0).End();
  // Byte 2 is the low byte of the length, so the PCI node's 6 becomes 2 while the high byte stays
  // 0.
  broken[2] = 2;  // a node shorter than its header
  EXPECT_EQ(utilities_.GetDevicePathSize(AsPath(broken)), 0u);
  EXPECT_EQ(utilities_.DuplicateDevicePath(AsPath(broken)), nullptr);
  EXPECT_EQ(utilities_.AppendDevicePath(AsPath(broken), nullptr), nullptr);
  EXPECT_EQ(utilities_.AppendDeviceNode(nullptr, AsPath(broken)), nullptr);
  // A length of 3 cannot hold the four header bytes.
  EXPECT_EQ(utilities_.CreateDeviceNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 3), nullptr);

  EFI_DEVICE_PATH_PROTOCOL* node = utilities_.CreateDeviceNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 6);
  ASSERT_NE(node, nullptr);
  const Bytes expected = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 0};
  // A lone node has no end node after it, so Taken cannot parse it. The six bytes are compared
  // directly, and the two after the header must be zero.
  EXPECT_EQ(Bytes(reinterpret_cast<UINT8*>(node), reinterpret_cast<UINT8*>(node) + 6), expected);
  PoolFree(node);
}

}  // namespace
