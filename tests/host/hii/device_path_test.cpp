// Device paths held in memory: node steps, file paths on a device, and the platform's
// utilities and text protocols behind them.
#include "base/device_path/device_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/device_path/reader.h"
#include "base/services.h"
#include "tests/host/hii/fake_firmware.h"
#include "tests/host/support/test_allocator.h"

namespace {

const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

Bytes BytesOfPath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto view = DevicePathView::Parse(BytesAt(path, 0x10000));
  EXPECT_TRUE(view.has_value());
  return Bytes(view->Bytes().begin(), view->Bytes().end());
}

class DevicePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware_.InstallDevicePathUtilities();
    firmware_.StartLibrary();
  }
  FakeFirmware firmware_;
};

TEST(DevicePathNodes, StepAndEndAsTheLengthsSay) {
  Bytes path = PathBuilder().Pci(1, 0).EndInstance().File(u"a").End();
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  EXPECT_EQ(DevicePathNodeType(node), HARDWARE_DEVICE_PATH);
  EXPECT_EQ(DevicePathNodeSubType(node), HW_PCI_DP);
  node = AdvanceDevicePathNode(node);
  EXPECT_FALSE(IsEndOfDevicePath(node)) << "the end of an instance is not the end of the path";
  node = AdvanceDevicePathNode(node);
  EXPECT_EQ(DevicePathNodeLength(node), 8);
  WriteEndOfDevicePath(node);
  EXPECT_TRUE(IsEndOfDevicePath(node));
  EXPECT_EQ(DevicePathNodeLength(node), 4);
}

TEST_F(DevicePathTest, BuildFileDevicePathWithoutADeviceIsTheNodeAndTheEnd) {
  const auto path = BuildFileDevicePath(nullptr, u"kernel");
  ASSERT_TRUE(path);
  EXPECT_TRUE(firmware_.IsPoolBuffer(path.get()));
  EXPECT_EQ(BytesOfPath(path.get()), PathBuilder().File(u"kernel").End());
  EXPECT_EQ(DevicePathNodeLength(path.get()), 18);
  EXPECT_EQ(GetDevicePathByteSize(path.get()), 22u);
}

TEST_F(DevicePathTest, BuildFileDevicePathFollowsTheDevicesOwnPath) {
  Bytes disk = PathBuilder().Pci(3, 0).End();
  EFI_HANDLE with_path = firmware_.NewHandle();
  firmware_.Install(with_path, EFI_DEVICE_PATH_PROTOCOL_GUID, disk.data());
  EFI_HANDLE without_path = firmware_.NewHandle();

  EXPECT_EQ(DevicePathOfHandle(with_path), AsPath(disk));
  EXPECT_EQ(DevicePathOfHandle(without_path), nullptr);

  const auto on_disk = BuildFileDevicePath(with_path, u"\\EFI\\BOOT");
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(BytesOfPath(on_disk.get()), PathBuilder().Pci(3, 0).File(u"\\EFI\\BOOT").End());
  const auto alone = BuildFileDevicePath(without_path, u"x");
  ASSERT_TRUE(alone);
  EXPECT_EQ(BytesOfPath(alone.get()), PathBuilder().File(u"x").End());
}

TEST_F(DevicePathTest, BuildFileDevicePathRefusesANameTooLongForOneNode) {
  // The node's 16-bit length must hold the header and the name with its terminator.
  const std::u16string longest(32764, u'a');
  const auto fits = BuildFileDevicePath(nullptr, longest.c_str());
  ASSERT_TRUE(fits);
  EXPECT_EQ(DevicePathNodeLength(fits.get()), 4 + 2 * 32765);
  const std::u16string too_long(32765, u'a');
  EXPECT_FALSE(BuildFileDevicePath(nullptr, too_long.c_str()));
}

TEST_F(DevicePathTest, BuildFileDevicePathGivesAPathOrNullWhenThePoolIsFull) {
  Bytes disk = PathBuilder().Pci(3, 0).End();
  EFI_HANDLE device = firmware_.NewHandle();
  firmware_.Install(device, EFI_DEVICE_PATH_PROTOCOL_GUID, disk.data());
  ForEachAllocationFailure(
      [&] {
        const auto path = BuildFileDevicePath(device, u"f");
        return path ? BytesOfPath(path.get()) : Bytes{};
      },
      [](const Bytes& path, bool starved) {
        if (starved) EXPECT_TRUE(path.empty());
        if (!starved) EXPECT_EQ(path, PathBuilder().Pci(3, 0).File(u"f").End());
      });
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

TEST_F(DevicePathTest, CloneAndJoinComeFromTheUtilities) {
  const Bytes first = PathBuilder().Pci(1, 0).End();
  const Bytes second = PathBuilder().File(u"f").End();
  const auto clone = CloneDevicePath(AsPath(first));
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.get(), AsPath(first));
  EXPECT_EQ(BytesOfPath(clone.get()), first);
  const auto joined = JoinDevicePaths(AsPath(first), AsPath(second));
  EXPECT_EQ(BytesOfPath(joined.get()), PathBuilder().Pci(1, 0).File(u"f").End());
  EXPECT_EQ(BytesOfPath(JoinDevicePaths(nullptr, AsPath(second)).get()), second);
}

TEST(DevicePathWithoutUtilities, MeasuringCopyingAndJoiningGiveNothing) {
  FakeFirmware firmware;
  firmware.StartLibrary();
  const Bytes path = PathBuilder().Pci(1, 0).End();
  EXPECT_EQ(GetDevicePathByteSize(AsPath(path)), 0u);
  EXPECT_FALSE(CloneDevicePath(AsPath(path)));
  EXPECT_FALSE(JoinDevicePaths(AsPath(path), AsPath(path)));
  EXPECT_TRUE(BuildFileDevicePath(nullptr, u"f")) << "a path of its own needs no utilities";
}

TEST_F(DevicePathTest, AsTextWaitsForTheTextProtocol) {
  const Bytes path = PathBuilder().Pci(1, 0).File(u"f").End();
  EXPECT_FALSE(DevicePathAsText(AsPath(path), true, false));
  firmware_.InstallDevicePathToText();
  const auto text = DevicePathAsText(AsPath(path), true, false);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::u16string(text.get()), u"Path(14)");
  EXPECT_EQ(firmware_.last_display_only, TRUE);
  EXPECT_EQ(firmware_.last_allow_shortcuts, FALSE);
  EXPECT_TRUE(DevicePathAsText(AsPath(path), false, true));
  EXPECT_EQ(firmware_.last_display_only, FALSE);
  EXPECT_EQ(firmware_.last_allow_shortcuts, TRUE);
}

}  // namespace
