// The root bridge and the PCI bus driver on the real DXE core, over the simulated q35 bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pci/config_access.h"
#include "platform/pci/pci_io.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/pci/sim_bus.h"
#include "uefi/device_path.h"

namespace {

struct [[gnu::packed]] RootPath {
  uint8_t acpi[12] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  EFI_DEVICE_PATH_PROTOCOL end = {0x7F, 0xFF, {4, 0}};
};

constexpr EFI_GUID kImage = {0x9, 0x8, 0x7, {6, 5, 4, 3, 2, 1, 0, 0}};

class PciBus : public CoreTest {
 protected:
  explicit PciBus(const pci::HostBridgeWindows& windows = pci_sim::kWindows)
      : bridge_(sim_.bus, pci::kPortConfigSize, windows) {
    static int marker;
    EFI_HANDLE image = nullptr;
    bs_->InstallProtocolInterface(&image, const_cast<EFI_GUID*>(&kImage), EFI_NATIVE_INTERFACE,
                                  &marker);
    EXPECT_TRUE(driver_.Install(image, bs_));
    EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(&root_, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path_,
                                                     &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID,
                                                     bridge_.Protocol(), nullptr),
              EFI_SUCCESS);
  }

  std::vector<EFI_PCI_IO_PROTOCOL*> Functions() {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    std::vector<EFI_PCI_IO_PROTOCOL*> found;
    if (EFI_ERROR(bs_->LocateHandleBuffer(ByProtocol,
                                          const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID), nullptr,
                                          &count, &handles))) {
      return found;
    }
    for (UINTN i = 0; i < count; ++i) {
      void* io = nullptr;
      bs_->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID), &io);
      found.push_back(static_cast<EFI_PCI_IO_PROTOCOL*>(io));
    }
    bs_->FreePool(handles);
    return found;
  }

  pci_sim::Machine sim_;
  pci::RootBridge bridge_;
  pci::BusDriver driver_{pci::kPortConfigSize};
  RootPath path_;
  EFI_HANDLE root_ = nullptr;
};

TEST_F(PciBus, EveryFunctionGetsPciIoThatReachesOnlyItsOwnRegisters) {
  ASSERT_EQ(bs_->ConnectController(root_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  auto functions = Functions();
  ASSERT_EQ(functions.size(), 9u);
  // The virtio disk on the root bus: its identity, location and BAR limits.
  EFI_PCI_IO_PROTOCOL* disk = functions[2];
  uint16_t ids[2] = {};
  ASSERT_EQ(disk->Pci.Read(disk, EfiPciIoWidthUint16, 0, 2, ids), EFI_SUCCESS);
  EXPECT_EQ(ids[0], 0x1AF4);
  UINTN segment, bus, device, function;
  ASSERT_EQ(disk->GetLocation(disk, &segment, &bus, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(device, 2u);
  uint32_t value = 0;
  EXPECT_EQ(disk->Mem.Read(disk, EfiPciIoWidthUint32, 1, 4092, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(disk->Mem.Read(disk, EfiPciIoWidthUint32, 1, 4094, 1, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(disk->Mem.Read(disk, EfiPciIoWidthUint32, 0, 0, 1, &value),
            EFI_UNSUPPORTED);  // an I/O BAR
  EXPECT_EQ(disk->Pci.Read(disk, EfiPciIoWidthUint32, 254, 1, &value), EFI_UNSUPPORTED);
  // Attributes turn the command register's bits on and off.
  ASSERT_EQ(disk->Attributes(disk, EfiPciIoAttributeOperationEnable,
                             EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  EXPECT_NE(sim_.bus.functions[2].config[1] & pci::kCommandBusMaster, 0u);
  UINT64 attributes = 0;
  ASSERT_EQ(disk->Attributes(disk, EfiPciIoAttributeOperationGet, 0, &attributes), EFI_SUCCESS);
  EXPECT_NE(attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, 0u);
}

TEST_F(PciBus, DevicePathsFollowTheBridgesAndReconnectingBringsTheFunctionsBack) {
  ASSERT_EQ(bs_->ConnectController(root_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Functions().size(), 9u);
  // The function behind both bridges: PciRoot/Pci(3,0)/Pci(1,0)/Pci(0,0).
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs_->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID),
                                    nullptr, &count, &handles),
            EFI_SUCCESS);
  void* path = nullptr;
  ASSERT_EQ(
      bs_->HandleProtocol(handles[6], const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &path),
      EFI_SUCCESS);
  bs_->FreePool(handles);
  const auto* bytes = static_cast<const uint8_t*>(path);
  const uint8_t expected[] = {1, 1, 6, 0, 0, 3, 1, 1,    6,    0, 0,
                              1, 1, 1, 6, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(std::memcmp(bytes + 12, expected, sizeof(expected)), 0);

  ASSERT_EQ(bs_->DisconnectController(root_, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Functions().empty());
  ASSERT_EQ(bs_->ConnectController(root_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Functions().size(), 9u);
}

// What 32-bit firmware offers: no 64-bit window, so 64-bit BARs go below 4 GB.
class PciBusWithout64BitWindow : public PciBus {
 protected:
  PciBusWithout64BitWindow() : PciBus({pci_sim::kWindows.io, pci_sim::kWindows.memory32, {0, 0}}) {}
};

TEST_F(PciBusWithout64BitWindow, PlacesEveryMemoryBarInThe32BitWindow) {
  ASSERT_EQ(bs_->ConnectController(root_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  const pci_sim::SimFunction& disk = sim_.bus.functions[2];  // BAR2-3: 64-bit prefetchable
  const uint64_t bar = (disk.config[4 + 2] & ~0xFu) | uint64_t{disk.config[4 + 3]} << 32;
  const pci::Window low = pci_sim::kWindows.memory32;
  EXPECT_GE(bar, low.base);
  EXPECT_LT(bar, low.base + low.size);
  EXPECT_NE(disk.config[1] & pci::kCommandMemory, 0u);
}

}  // namespace
