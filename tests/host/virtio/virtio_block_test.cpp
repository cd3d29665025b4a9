// The virtio block driver against a simulated device: the handshake, transfers of every size,
// and a device that stops answering.
#include <gtest/gtest.h>

#include <vector>

#include "platform/virtio/block.h"
#include "platform/virtio/queue.h"
#include "tests/host/virtio/virtio_block_sim.h"

namespace {

TEST(VirtioBlock, NegotiatesAndMovesBlocksBothWays) {
  VirtioBlockSim sim(4096);
  auto device = virtio::BlockDevice::Start(sim);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(sim.status, 0x0F);  // acknowledge, driver, features OK, driver OK
  EXPECT_NE(sim.driver_features & (uint64_t{1} << 32), 0u);
  EXPECT_EQ((*device)->BlockSize(), 512u);
  EXPECT_EQ((*device)->LastBlock(), 4095u);

  // Larger than one request: the driver splits it.
  std::vector<uint8_t> data(size_t{600} * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 512);
  ASSERT_TRUE((*device)->Write(10, ByteView(data.data(), data.size())).has_value());
  EXPECT_EQ(std::vector<uint8_t>(sim.disk.begin() + std::ptrdiff_t{10} * 512,
                                 sim.disk.begin() + std::ptrdiff_t{10} * 512 + data.size()),
            data);
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE((*device)->Read(10, MutableByteView(back.data(), back.size())).has_value());
  EXPECT_EQ(back, data);
  EXPECT_GE(sim.requests, 6);
  EXPECT_TRUE((*device)->Flush().has_value());

  uint8_t block[512];
  EXPECT_EQ((*device)->Read(4096, MutableByteView(block, 512)).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*device)->Read(4095, MutableByteView(block, 100)).error(), EFI_BAD_BUFFER_SIZE);
}

TEST(VirtioBlock, ADeviceThatStopsAnsweringIsResetBeforeItsBuffersGo) {
  VirtioBlockSim sim(64);
  auto device = virtio::BlockDevice::Start(sim);
  ASSERT_TRUE(device.has_value());
  const int resets_before = sim.resets;
  sim.hang = true;
  uint8_t block[512];
  EXPECT_EQ((*device)->Read(0, MutableByteView(block, 512)).error(), EFI_DEVICE_ERROR);
  EXPECT_EQ(sim.status, 0);
  EXPECT_EQ(sim.resets, resets_before + 1);
  sim.hang = false;
  EXPECT_EQ((*device)->Read(0, MutableByteView(block, 512)).error(), EFI_DEVICE_ERROR);
}

TEST(VirtioBlock, AReadOnlyDeviceRefusesWritesAndALegacyOneIsNotDriven) {
  VirtioBlockSim read_only(64, (uint64_t{1} << 32) | (1 << 5));
  auto device = virtio::BlockDevice::Start(read_only);
  ASSERT_TRUE(device.has_value());
  uint8_t block[512] = {};
  EXPECT_EQ((*device)->Write(0, ByteView(block, 512)).error(), EFI_WRITE_PROTECTED);

  VirtioBlockSim legacy(64, 1 << 6);  // no VERSION_1
  EXPECT_EQ(virtio::BlockDevice::Start(legacy).error(), EFI_UNSUPPORTED);
}

TEST(VirtioBlock, TransitionalDevicesAreDrivenThroughTheirModernInterface) {
  VirtioBlockSim transitional(64);
  transitional.SetIds(0x1001, virtio::kDeviceBlock);
  EXPECT_TRUE(virtio::BlockDevice::Start(transitional).has_value());

  VirtioBlockSim network(64);
  network.SetIds(0x1000, virtio::kDeviceNetwork);
  EXPECT_EQ(virtio::BlockDevice::Start(network).error(), EFI_UNSUPPORTED);
}

TEST(VirtioDeviceType, ComesFromTheDeviceIdOrATransitionalDevicesSubsystem) {
  struct Case {
    uint16_t vendor, device, subsystem, type;
  };
  constexpr Case kCases[] = {{0x1AF4, 0x1042, 0, virtio::kDeviceBlock},
                             {0x1AF4, 0x1041, 7, virtio::kDeviceNetwork},
                             {0x1AF4, 0x1001, 2, virtio::kDeviceBlock},
                             {0x1AF4, 0x1000, 1, virtio::kDeviceNetwork},
                             {0x1AF4, 0x0FFF, 2, 0},
                             {0x8086, 0x1042, 2, 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(virtio::DeviceTypeOf(c.vendor, c.device, c.subsystem), c.type)
        << std::hex << c.vendor << ":" << c.device;
  }
}

TEST(VirtioQueue, PostedBuffersNotifyOnlyADeviceThatAsksForIt) {
  VirtioBlockSim sim(64);
  auto transport = virtio::Transport::Attach(sim);
  ASSERT_TRUE(transport.has_value());
  ASSERT_TRUE(transport->Start(uint64_t{1} << 32).has_value());
  auto queue = virtio::Queue::Create(*transport, 0);
  ASSERT_TRUE(queue.has_value());
  std::vector<uint8_t> buffers(size_t{4} * 16);
  auto post = [&](uint16_t descriptor) {
    return queue->Post(descriptor,
                       {virtio::BusAddress(buffers.data() + size_t{16} * descriptor), 16, true});
  };
  ASSERT_TRUE(post(0).has_value());
  EXPECT_EQ(sim.notifies, 1);
  EXPECT_EQ(sim.requests, 1);

  // While the device says it is busy, buffers are only put in the ring...
  sim.SetBusy(true);
  ASSERT_TRUE(post(1).has_value());
  ASSERT_TRUE(post(2).has_value());
  EXPECT_EQ(sim.notifies, 1);
  EXPECT_EQ(sim.requests, 1);
  // ...and the next notification hands the device all of them.
  sim.SetBusy(false);
  ASSERT_TRUE(post(3).has_value());
  EXPECT_EQ(sim.notifies, 2);
  EXPECT_EQ(sim.requests, 4);
  for (uint16_t expected = 0; expected < 4; ++expected) {
    const auto used = queue->TakeUsed();
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(used->descriptor, expected);
  }
  EXPECT_FALSE(queue->TakeUsed().has_value());
}

}  // namespace
