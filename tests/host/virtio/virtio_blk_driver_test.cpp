// The virtio block driver on the real DXE core: a simulated function's PCI I/O is connected,
// its blocks are reached through block I/O, and disconnecting gives the function back as found.
#include "platform/virtio/virtio_blk_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/virtio/pci_io_double.h"
#include "tests/host/virtio/virtio_block_sim.h"

namespace {

constexpr EFI_GUID kDriverImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Another vendor's function with the same register layout.
class OtherVendorSim final : public virtio::PciFunction {
 public:
  uint32_t ConfigRead32(uint16_t offset) override {
    return offset == 0 ? 0x1042'8086 : inner.ConfigRead32(offset);
  }
  uint64_t BarRead(uint8_t bar, uint64_t offset, int width) override {
    return inner.BarRead(bar, offset, width);
  }
  void BarWrite(uint8_t bar, uint64_t offset, int width, uint64_t value) override {
    inner.BarWrite(bar, offset, width, value);
  }
  VirtioBlockSim inner{64};
};

class VirtioBlkDriver : public CoreTest {
 protected:
  void SetUp() override {
    static int marker;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    ASSERT_TRUE(driver_.Install(image_, bs_));
  }

  EFI_HANDLE AddFunction(PciIoDouble& io) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        bs_->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID),
                                      EFI_NATIVE_INTERFACE, &io.protocol),
        EFI_SUCCESS);
    return handle;
  }

  EFI_BLOCK_IO_PROTOCOL* BlockIoOn(EFI_HANDLE handle) {
    void* io = nullptr;
    if (EFI_ERROR(
            bs_->HandleProtocol(handle, const_cast<EFI_GUID*>(&EFI_BLOCK_IO_PROTOCOL_GUID), &io))) {
      return nullptr;
    }
    return static_cast<EFI_BLOCK_IO_PROTOCOL*>(io);
  }

  EFI_HANDLE image_ = nullptr;
  virtio::BlockDriver driver_;
};

TEST_F(VirtioBlkDriver, ConnectsReadsWritesAndGivesTheFunctionBackEachTime) {
  VirtioBlockSim sim(128);
  PciIoDouble pci(sim);
  const EFI_HANDLE function = AddFunction(pci);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_EQ(pci.attributes, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                  EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
    EFI_BLOCK_IO_PROTOCOL* io = BlockIoOn(function);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->Media->BlockSize, 512u);
    EXPECT_EQ(io->Media->LastBlock, 127u);
    EXPECT_FALSE(io->Media->LogicalPartition);

    std::vector<uint8_t> data(size_t{3} * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + round);
    ASSERT_EQ(io->WriteBlocks(io, io->Media->MediaId, 5, data.size(), data.data()), EFI_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(sim.disk.begin() + std::ptrdiff_t{5} * 512,
                                   sim.disk.begin() + std::ptrdiff_t{8} * 512),
              data);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(io->ReadBlocks(io, io->Media->MediaId, 5, back.size(), back.data()), EFI_SUCCESS);
    EXPECT_EQ(back, data);

    ASSERT_EQ(bs_->DisconnectController(function, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(BlockIoOn(function), nullptr);
    EXPECT_EQ(sim.status, 0);  // reset: the device no longer reaches our memory
    EXPECT_EQ(pci.attributes, EFI_PCI_IO_ATTRIBUTE_IO);
  }
}

TEST_F(VirtioBlkDriver, LeavesOtherFunctionsAndADeviceThatFailsUntouched) {
  OtherVendorSim other;
  PciIoDouble other_pci(other);
  VirtioBlockSim legacy(64, 1 << 6);  // offers no VERSION_1
  PciIoDouble legacy_pci(legacy);
  VirtioBlockSim no_bus_master(64);
  PciIoDouble no_bus_master_pci(no_bus_master);
  no_bus_master_pci.supported = EFI_PCI_IO_ATTRIBUTE_MEMORY;

  for (PciIoDouble* pci : {&other_pci, &legacy_pci, &no_bus_master_pci}) {
    const EFI_HANDLE function = AddFunction(*pci);
    EXPECT_NE(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_EQ(BlockIoOn(function), nullptr);
    EXPECT_EQ(pci->attributes, EFI_PCI_IO_ATTRIBUTE_IO);
  }
  EXPECT_EQ(other.inner.status, 0);
}

// An image with several drivers gives each its own binding handle; the driver opens protocols
// as that handle, so disconnecting finds and stops it.
TEST_F(VirtioBlkDriver, ASecondDriverOfTheImageWorksFromItsOwnHandle) {
  ASSERT_TRUE(driver_.Uninstall());  // so that only the second one can take the function
  virtio::BlockDriver second;
  ASSERT_TRUE(second.InstallOnNewHandle(image_, bs_));
  EXPECT_EQ(second.Binding()->ImageHandle, image_);
  EXPECT_NE(second.Binding()->DriverBindingHandle, image_);

  VirtioBlockSim sim(64);
  PciIoDouble pci(sim);
  const EFI_HANDLE function = AddFunction(pci);
  ASSERT_EQ(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(BlockIoOn(function), nullptr);
  ASSERT_EQ(bs_->DisconnectController(function, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BlockIoOn(function), nullptr);
  EXPECT_EQ(sim.status, 0);
  EXPECT_TRUE(second.Uninstall());
}

}  // namespace
