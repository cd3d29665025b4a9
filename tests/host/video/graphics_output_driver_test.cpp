// The standard VGA driver on the real DXE core: a simulated function's display interface is
// reached through its MMIO BAR, the frame buffer through its first BAR, and the graphics output
// protocol comes and goes with the connection.
#include "platform/video/graphics_output_driver.h"

#include <gtest/gtest.h>

#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/virtio/pci_io_double.h"

namespace {

// Connects the driver to a simulated PCI function through the core's boot services and follows the
// effects on both sides: the protocol on the handle, and the registers and attributes of the
// device. SetUp backs the frame buffer address with RAM and installs the driver on an image
// handle; each test then adds a function and connects it. Register accesses reach the simulation
// through the PCI I/O double, while drawing goes straight to the RAM.
constexpr EFI_GUID kDriverImage = {0x9, 0x8, 0x7, {6, 5, 4, 3, 2, 1, 0, 1}};
constexpr uint64_t kFrameBuffer = 0xC000'0000;
constexpr uint64_t kVideoMemory = 16 << 20;

// QEMU's standard VGA: identity, a 32-bit prefetchable frame buffer at BAR 0 and the display
// interface's registers at 0x500 of BAR 2.
class StandardVgaSim final : public virtio::PciFunction {
 public:
  uint32_t ConfigRead32(uint16_t offset) override {
    switch (offset) {
      case 0x00:
        return device_id << 16 | 0x1234;
      case 0x08:
        return 0x0300'0000;  // display controller, VGA
      case 0x10:
        // The low bits of a memory BAR are flags: 0x8 is prefetchable, and the zero type bits mean
        // a 32-bit address.
        return static_cast<uint32_t>(kFrameBuffer) | 0x8;
      default:
        return 0;
    }
  }
  uint64_t BarRead(uint8_t bar, uint64_t offset, int) override {
    if (bar != 2 || offset < 0x500) return 0;
    // Registers are 16 bits wide and lie side by side, so offset 0x508 is index 4.
    const size_t index = (offset - 0x500) / 2;
    if (index == 0) return 0xB0C5;
    // Video memory is reported in units of 64 KB: 16 MB reads as 256.
    if (index == 0xA) return kVideoMemory / 0x10000;
    return index < 16 ? registers[index] : 0;
  }
  void BarWrite(uint8_t bar, uint64_t offset, int, uint64_t value) override {
    if (bar != 2 || offset < 0x500) return;
    const size_t index = (offset - 0x500) / 2;
    // A write to index 0 or 0xA is stored but never read back, as BarRead answers those two with
    // fixed values.
    if (index < 16) registers[index] = static_cast<uint16_t>(value);
  }
  uint16_t registers[16] = {};
  uint16_t device_id = 0x1111;
};

class GraphicsOutputDriverTest : public CoreTest {
 protected:
  void SetUp() override {
    sim::Current().AddRam(kFrameBuffer, kVideoMemory);
    static int marker;
    // With image_ null the core creates a new handle. The marker protocol serves only to bring
    // that handle into being.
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
  EFI_GRAPHICS_OUTPUT_PROTOCOL* OutputOn(EFI_HANDLE handle) {
    void* gop = nullptr;
    if (EFI_ERROR(bs_->HandleProtocol(
            handle, const_cast<EFI_GUID*>(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), &gop))) {
      return nullptr;
    }
    return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gop);
  }

  EFI_HANDLE image_ = nullptr;
  video::GraphicsOutputDriver driver_{1024, 768};
};

TEST_F(GraphicsOutputDriverTest, BindsTheDeviceInTheWantedModeDrawsAndLetsItGo) {
  StandardVgaSim sim;
  PciIoDouble pci(sim);
  const EFI_HANDLE function = AddFunction(pci);
  // The second round shows that disconnecting left nothing behind that would stop a new start.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_NE(pci.attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY, 0u);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = OutputOn(function);
    ASSERT_NE(gop, nullptr);
    ASSERT_NE(gop->Mode->Info, nullptr);
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
    EXPECT_EQ(gop->Mode->Info->VerticalResolution, 768u);
    EXPECT_EQ(gop->Mode->FrameBufferBase, kFrameBuffer);
    EXPECT_EQ(sim.registers[1], 1024);
    // 0x41 is enabled plus linear frame buffer.
    EXPECT_EQ(sim.registers[4], 0x41);

    // Every mode the video memory holds is offered, and a fill lands in the frame buffer.
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    // The last mode needs 1920 x 1200 x 4 = 9,216,000 bytes, which fits in 16 MB. QueryMode
    // allocates the information from pool, and the caller frees it.
    ASSERT_EQ(gop->QueryMode(gop, gop->Mode->MaxMode - 1, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(info->HorizontalResolution, 1920u);
    EXPECT_EQ(info->VerticalResolution, 1200u);
    bs_->FreePool(info);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xFF, 0};
    ASSERT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, 10, 20, 2, 1, 0), EFI_SUCCESS);
    const auto* pixels = static_cast<const uint32_t*>(hw::PhysicalPointer(kFrameBuffer));
    // Blue is the lowest byte of a pixel, so red reads 0x00FF0000. The fill is two pixels wide
    // from x = 10 and covers 10 and 11, which leaves 12 black.
    EXPECT_EQ(pixels[20 * 1024 + 10], 0x00FF0000u);
    EXPECT_EQ(pixels[20 * 1024 + 12], 0u);

    ASSERT_EQ(bs_->DisconnectController(function, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(OutputOn(function), nullptr);
    // Memory decoding, enabled by the start, is off again.
    EXPECT_EQ(pci.attributes, EFI_PCI_IO_ATTRIBUTE_IO);
  }
}

TEST_F(GraphicsOutputDriverTest, OtherDevicesAreLeftAlone) {
  StandardVgaSim sim;
  // The vendor still matches; only the device ID differs, so the driver has to compare both
  // halves.
  sim.device_id = 0x1112;
  PciIoDouble pci(sim);
  const EFI_HANDLE function = AddFunction(pci);
  EXPECT_NE(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(OutputOn(function), nullptr);
}

}  // namespace
