// The AHCI driver against a simulated adapter with ATA disks, which carries out the commands it
// finds in the command list as an adapter would.
#include "platform/ahci/ahci.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/host/ahci/sim_hba.h"

namespace {

// Runs the controller directly on a SimHba, without PCI or the DXE core. Start must succeed before
// the disks can be used; the first test then moves 1000 sectors each way, tries the block just
// past the end and stops the controller. The second makes one command fail and another stall.
TEST(Ahci, FindsTheDisksAndMovesBlocksBothWays) {
  SimHba hba;
  auto controller = ahci::Controller::Start(hba);
  ASSERT_TRUE(controller.has_value());
  EXPECT_NE(hba.global_control & 0x80000000, 0u);
  ASSERT_EQ(controller->Disks().size(), 2u);
  ahci::Disk& disk = *controller->Disks()[0];
  EXPECT_EQ(disk.Port(), 0);
  EXPECT_EQ(disk.LastBlock(), 2047u);
  EXPECT_EQ(std::memcmp(disk.Identify().data() + 54, "MQAE", 4), 0);
  EXPECT_EQ(controller->Disks()[1]->Port(), 2);

  std::vector<uint8_t> data(size_t{1000} * 512);
  // Mixes in the sector number, so neighbouring sectors differ and swapped ones would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 9));
  ASSERT_TRUE(disk.Write(7, ByteView(data.data(), data.size())).has_value());
  EXPECT_EQ(std::memcmp(hba.ports[0].disk.data() + size_t{7} * 512, data.data(), data.size()), 0);
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(disk.Read(7, MutableByteView(back.data(), back.size())).has_value());
  EXPECT_EQ(back, data);
  EXPECT_TRUE(disk.Flush().has_value());
  uint8_t block[512];
  EXPECT_EQ(disk.Read(2048, MutableByteView(block, 512)).error(), EFI_INVALID_PARAMETER);
  controller->Stop();
  EXPECT_EQ(hba.ports[0].registers[0x18 / 4] & 0x11, 0u);
}

TEST(Ahci, AFailedOrStuckCommandIsAnErrorAndThePortWorksAfterwards) {
  SimHba hba;
  auto controller = ahci::Controller::Start(hba);
  ASSERT_TRUE(controller.has_value());
  ahci::Disk& disk = *controller->Disks()[0];
  uint8_t block[512];
  hba.ports[0].fail_next = true;
  EXPECT_EQ(disk.Read(1, MutableByteView(block, 512)).error(), EFI_DEVICE_ERROR);
  // The simulated failure happens once, so this read succeeds only if the driver has recovered the
  // port.
  EXPECT_TRUE(disk.Read(1, MutableByteView(block, 512)).has_value());
  // Commands now stay outstanding, so the read can end only by running out of simulated time.
  hba.hang = true;
  EXPECT_EQ(disk.Read(1, MutableByteView(block, 512)).error(), EFI_DEVICE_ERROR);
  EXPECT_GE(hba.waited, 5'000'000u);
}

}  // namespace
