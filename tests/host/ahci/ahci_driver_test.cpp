// The AHCI driver on the real DXE core: an adapter's PCI I/O is connected, each disk gets a
// child with its SATA path, block I/O and IDENTIFY data, and disconnecting removes them.
#include "platform/ahci/ahci_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/host/ahci/sim_hba.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/virtio/pci_io_double.h"
#include "uefi/device_path.h"

namespace {

// Connects the driver through the boot services to a simulated PCI function and examines the child
// handles that appear. Register accesses pass from the PCI I/O double to AhciFunction, which
// forwards those for the AHCI BAR to a SimHba. SetUp installs the driver, and a test must then add
// an adapter before connecting it. The tests cover two rounds of connecting and disconnecting, and
// an adapter whose class code the driver turns down.
constexpr EFI_GUID kDriverImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// The adapter as a PCI function: its identity in configuration space, its registers in BAR 5.
class AhciFunction final : public virtio::PciFunction {
 public:
  explicit AhciFunction(uint32_t class_code) : class_code_(class_code) {}
  uint32_t ConfigRead32(uint16_t offset) override {
    if (offset == 0x00) return 0x2922'8086;
    // This register holds the revision in its low byte and the class code above it, so class
    // 0x010180 reads as 0x01018002.
    if (offset == 0x08) return class_code_ << 8 | 2;
    return 0;
  }
  uint64_t BarRead(uint8_t bar, uint64_t offset, int) override {
    // Other BARs read as all ones, as PCI reads do when nothing answers, and writes to them are
    // dropped.
    return bar == ahci::kAbarIndex ? hba.Read32(static_cast<uint32_t>(offset)) : ~uint64_t{0};
  }
  void BarWrite(uint8_t bar, uint64_t offset, int, uint64_t value) override {
    if (bar == ahci::kAbarIndex) hba.Write32(static_cast<uint32_t>(offset), uint32_t(value));
  }
  SimHba hba;

 private:
  uint32_t class_code_;
};

// PciRoot(0)/Pci(0x1F,2).
struct [[gnu::packed]] AdapterPath {
  uint8_t acpi[12] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  uint8_t pci[6] = {1, 1, 6, 0, 2, 0x1F};
  EFI_DEVICE_PATH_PROTOCOL end = {0x7F, 0xFF, {4, 0}};
};

class AhciDriverTest : public CoreTest {
 protected:
  void SetUp() override {
    // Only its address is used, as an interface pointer that gives the image handle a protocol and
    // so brings the handle into being.
    static int marker;
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    ASSERT_TRUE(driver_.Install(image, bs_));
  }

  // The handle database stores the addresses of the two interfaces, so the double must outlive the
  // use of the handle.
  EFI_HANDLE AddAdapter(PciIoDouble& io) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        bs_->InstallMultipleProtocolInterfaces(&handle, &EFI_PCI_IO_PROTOCOL_GUID, &io.protocol,
                                               &EFI_DEVICE_PATH_PROTOCOL_GUID, &path_, nullptr),
        EFI_SUCCESS);
    return handle;
  }

  // Identifies the children by their disk info protocol. LocateHandleBuffer reports an error when
  // no handle matches, which becomes an empty list here; otherwise the caller owns the returned
  // array and has to free it.
  std::vector<EFI_HANDLE> Disks() {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(bs_->LocateHandleBuffer(ByProtocol,
                                          const_cast<EFI_GUID*>(&EFI_DISK_INFO_PROTOCOL_GUID),
                                          nullptr, &count, &handles))) {
      return {};
    }
    std::vector<EFI_HANDLE> found(handles, handles + count);
    bs_->FreePool(handles);
    return found;
  }

  template <typename T>
  T* On(EFI_HANDLE handle, const EFI_GUID& guid) {
    void* interface = nullptr;
    if (EFI_ERROR(bs_->HandleProtocol(handle, const_cast<EFI_GUID*>(&guid), &interface))) {
      return nullptr;
    }
    return static_cast<T*>(interface);
  }

  AdapterPath path_;
  ahci::AhciDriver driver_;
};

TEST_F(AhciDriverTest, GivesEachDiskAChildAndTakesThemAwayAgain) {
  AhciFunction function(ahci::kClassAhci);
  PciIoDouble pci(function);
  const EFI_HANDLE adapter = AddAdapter(pci);

  // The second round reuses the same adapter, which shows that disconnecting leaves it fit to be
  // connected again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(bs_->ConnectController(adapter, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_NE(pci.attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, 0u);
    const std::vector<EFI_HANDLE> disks = Disks();
    ASSERT_EQ(disks.size(), 2u);
    // The simulated adapter has disks on these two ports, and the handles are expected in port
    // order.
    const uint16_t ports[] = {0, 2};
    for (size_t i = 0; i < disks.size(); ++i) {
      auto* path = On<uint8_t>(disks[i], EFI_DEVICE_PATH_PROTOCOL_GUID);
      ASSERT_NE(path, nullptr);
      // The first 18 bytes are the adapter's own path without its end node.
      EXPECT_EQ(std::memcmp(path, &path_, 18), 0);
      // A SATA node: type 3, subtype 0x12, length 10, then the port, a multiplier port of 0xFFFF
      // for a directly attached disk, and logical unit 0.
      const uint8_t sata[10] = {3, 0x12, 10, 0, uint8_t(ports[i]), 0, 0xFF, 0xFF, 0, 0};
      EXPECT_EQ(std::memcmp(path + 18, sata, sizeof(sata)), 0);
      // The end node moves to 18 + 10 = 28.
      EXPECT_EQ(std::memcmp(path + 28, &path_.end, 4), 0);

      auto* info = On<EFI_DISK_INFO_PROTOCOL>(disks[i], EFI_DISK_INFO_PROTOCOL_GUID);
      EXPECT_EQ(std::memcmp(&info->Interface, &EFI_DISK_INFO_AHCI_INTERFACE_GUID, 16), 0);
      uint8_t identify[512];
      // Deliberately too small. The refused call must store the needed 512 in size, and the second
      // call relies on that value.
      UINT32 size = 100;
      EXPECT_EQ(info->Identify(info, identify, &size), EFI_BUFFER_TOO_SMALL);
      EXPECT_EQ(size, 512u);
      ASSERT_EQ(info->Identify(info, identify, &size), EFI_SUCCESS);
      // Byte 54 is IDENTIFY word 27, where the model string begins, compared in the raw byte order
      // the disk sent.
      EXPECT_EQ(std::memcmp(identify + 54, "MQAE", 4), 0);
    }

    auto* io = On<EFI_BLOCK_IO_PROTOCOL>(disks[0], EFI_BLOCK_IO_PROTOCOL_GUID);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->Media->LastBlock, 2047u);
    std::vector<uint8_t> data(size_t{2} * 512);
    // The round number changes the pattern, so data left on the disk by the first round cannot
    // satisfy the second.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + round);
    ASSERT_EQ(io->WriteBlocks(io, io->Media->MediaId, 9, data.size(), data.data()), EFI_SUCCESS);
    // Looks at the simulated disk directly, so that a wrong block number shared by write and read
    // would still show.
    EXPECT_EQ(
        std::memcmp(function.hba.ports[0].disk.data() + size_t{9} * 512, data.data(), data.size()),
        0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(io->ReadBlocks(io, io->Media->MediaId, 9, back.size(), back.data()), EFI_SUCCESS);
    EXPECT_EQ(back, data);

    ASSERT_EQ(bs_->DisconnectController(adapter, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(Disks().empty());
    // Bit 0 is the command list engine and bit 4 FIS receive; both enables must be clear.
    EXPECT_EQ(function.hba.ports[0].registers[0x18 / 4] & 0x11, 0u);  // engines stopped
    // Only the I/O attribute remains, so the bus mastering seen after connecting has been
    // withdrawn.
    EXPECT_EQ(pci.attributes, EFI_PCI_IO_ATTRIBUTE_IO);
  }
}

TEST_F(AhciDriverTest, LeavesAnotherStorageClassAlone) {
  AhciFunction ide(0x010180);
  PciIoDouble pci(ide);
  const EFI_HANDLE adapter = AddAdapter(pci);
  EXPECT_NE(bs_->ConnectController(adapter, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Disks().empty());
  // This starts at zero, so a zero here means the driver has not left AHCI mode enabled on an
  // adapter it declined.
  EXPECT_EQ(ide.hba.global_control, 0u);
}

}  // namespace
