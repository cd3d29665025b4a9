// The bounded device-path reader: what it accepts, what it refuses, and how it walks nodes and
// instances.
#include <gtest/gtest.h>

#include <vector>

#include "base/device_path/reader.h"
#include "tests/host/hii/fake_firmware.h"

namespace {

std::vector<UINT8> TypesOf(DevicePathNodes nodes) {
  std::vector<UINT8> types;
  for (DevicePathNode node : nodes) types.push_back(node.Type());
  return types;
}

TEST(DevicePathView, WalksTheNodesOfAWellFormedPath) {
  const Bytes path = PathBuilder().Pci(2, 1).File(u"a").End();
  const auto view = DevicePathView::Parse(path);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->Size(), path.size());
  EXPECT_EQ(TypesOf(view->Nodes()), (std::vector<UINT8>{HARDWARE_DEVICE_PATH, MEDIA_DEVICE_PATH}));
  EXPECT_FALSE(view->IsMultiInstance());

  const auto pci = (*view->Nodes().begin()).As<PCI_DEVICE_PATH>();
  ASSERT_TRUE(pci.has_value());
  EXPECT_EQ(pci->Device, 2);
  EXPECT_EQ(pci->Function, 1);
  // A file-path node is shorter than a PCI record: it does not read as one.
  const DevicePathNode file = *++view->Nodes().begin();
  EXPECT_FALSE(file.As<HARDDRIVE_DEVICE_PATH>().has_value());
  EXPECT_EQ(file.Data().size(), 4u);
}

TEST(DevicePathView, ReadsAPathAtAnyAlignmentAndStopsAtItsEnd) {
  Bytes bytes = {0xAA};
  const Bytes path = PathBuilder().Node(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {7, 0}).End();
  bytes.insert(bytes.end(), path.begin(), path.end());
  bytes.insert(bytes.end(), {1, 2, 3});  // what follows the path is not the path's
  const ByteView odd = ByteView(bytes).subspan(1);

  const auto view = DevicePathView::Parse(odd);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->Size(), path.size());
  EXPECT_EQ((*view->Nodes().begin()).As<VLAN_DEVICE_PATH>()->VlanId, 7);
  EXPECT_EQ(DevicePathView::ParseExact(odd).error(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(DevicePathView::ParseExact(odd.first(path.size())).has_value());
}

TEST(DevicePathView, RefusesMalformedPaths) {
  const Bytes end = PathBuilder().End();
  const std::vector<Bytes> malformed = {
      {},                                                // nothing
      {0x7F, 0xFF, 0x04},                                // a header cut short
      {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00},  // a node of length 0 never advances
      {0x01, 0x01, 0x03, 0x00, 0x7F, 0xFF, 0x04, 0x00},  // shorter than its header
      {0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00},  // longer than the view
      {0x7F, 0xFF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00},  // an end node with data
      {0x7F, 0x01, 0x05, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00},
      {0x7F, 0x00, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00},       // an end of neither kind
      PathBuilder().Pci(0, 0).EndInstance().Pci(1, 0).End(),  // fine: the control case
  };
  for (size_t i = 0; i + 1 < malformed.size(); ++i) {
    EXPECT_EQ(DevicePathView::Parse(malformed[i]).error(), EFI_INVALID_PARAMETER) << "case " << i;
  }
  EXPECT_TRUE(DevicePathView::Parse(malformed.back()).has_value());

  const Bytes path = PathBuilder().Pci(0, 1).File(u"boot").End();
  for (size_t cut = 0; cut < path.size(); ++cut) {
    EXPECT_FALSE(DevicePathView::Parse(ByteView(path).first(cut)).has_value()) << "cut " << cut;
  }
}

TEST(DevicePathView, SplitsInstancesAtTheirEndNodes) {
  const Bytes path =
      PathBuilder().Pci(1, 0).File(u"x").EndInstance().Pci(2, 0).EndInstance().Pci(3, 0).End();
  const auto view = DevicePathView::Parse(path);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->IsMultiInstance());

  std::vector<std::vector<UINT8>> instances;
  std::vector<UINT8> devices;
  for (DevicePathNodes instance : view->EachInstance()) {
    instances.push_back(TypesOf(instance));
    devices.push_back((*instance.begin()).As<PCI_DEVICE_PATH>()->Device);
  }
  EXPECT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[0], (std::vector<UINT8>{HARDWARE_DEVICE_PATH, MEDIA_DEVICE_PATH}));
  EXPECT_EQ(devices, (std::vector<UINT8>{1, 2, 3}));

  // The end of the whole path alone: one empty instance.
  const Bytes empty = PathBuilder().End();
  const auto only_end = DevicePathView::Parse(empty);
  size_t count = 0;
  for (DevicePathNodes instance : only_end->EachInstance()) {
    EXPECT_TRUE(instance.empty());
    ++count;
  }
  EXPECT_EQ(count, 1u);
}

}  // namespace
