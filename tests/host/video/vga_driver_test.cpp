// The standard VGA driver on the real DXE core: a simulated device's PCI I/O is connected, the
// graphics output it gets draws into the frame buffer, and disconnecting gives the device back in
// text mode, ready for a second start.
#include "platform/video/vga_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/host/dxe_core/ram_core_fixture.h"
#include "uefi/graphics_output.h"

namespace {

// Exercises the driver's whole life on a device: connect, draw, change mode, disconnect and
// connect again. The double implements PCI I/O as static functions that find their object from the
// protocol pointer, and both register paths, BAR 2 and the I/O ports, end in the same register
// array. Drawing bypasses the double and lands in RAM mapped at the frame buffer address, where
// Pixel reads it. The preferred resolution is a global behind a callback, so a test can change it
// between connections.
constexpr EFI_GUID kDriverImage = {0x9, 0x8, 0x7, {6, 5, 4, 3, 2, 1, 0, 1}};
constexpr UINT64 kFrameBuffer = 0x40000000;
constexpr UINT64 kFrameBufferSize = 16 << 20;

// QEMU's standard VGA as its PCI I/O shows it: identity, BAR 0 the frame buffer, BAR 2 the
// registers (the VGA ports from 0x3C0 at 0x400, the display interface at 0x500), or the
// interface's I/O ports when BAR 2 is absent.
struct VgaDouble {
  // Has to stay the first member: Of() turns a pointer to it back into the whole object with a
  // plain cast.
  EFI_PCI_IO_PROTOCOL protocol = {};
  // Device ID in the high half, vendor ID in the low half, as configuration offset 0 returns them.
  uint32_t id = 0x11111234;
  bool register_bar = true;
  uint16_t registers[16] = {};
  // The register last selected through port 0x1CE, on which the next access to 0x1CF acts.
  uint16_t index_port = 0;
  uint8_t attribute_index = 0;  // what the attribute controller's port took
  UINT64 attributes = EFI_PCI_IO_ATTRIBUTE_IO;
  int port_accesses = 0;

  VgaDouble() {
    protocol.Pci.Read = ConfigRead;
    protocol.Mem = {MemRead, MemWrite};
    protocol.Io = {IoRead, IoWrite};
    protocol.Attributes = Attributes;
    protocol.GetBarAttributes = GetBarAttributes;
  }
  static VgaDouble& Of(EFI_PCI_IO_PROTOCOL* self) { return *reinterpret_cast<VgaDouble*>(self); }

  // Index 0 is the interface's identity and ignores what was written there. The mask keeps other
  // indexes within the array.
  uint16_t Read(uint16_t index) { return index == 0 ? 0xB0C5 : registers[index & 15]; }

  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH,
                                      UINT32 offset, UINTN, void* buffer) {
    // Any offset but 0 gives the class code, display controller and VGA. Four bytes are copied
    // whatever width and count were asked for, so the double suits only single 32-bit reads.
    const uint32_t value = offset == 0 ? Of(self).id : 0x03000000;
    std::memcpy(buffer, &value, 4);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8 bar,
                                   UINT64 offset, UINTN, void* buffer) {
    if (bar != 2 || !Of(self).register_bar) return EFI_UNSUPPORTED;
    const uint16_t value = Of(self).Read(static_cast<uint16_t>((offset - 0x500) / 2));
    std::memcpy(buffer, &value, 2);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8 bar,
                                    UINT64 offset, UINTN, void* buffer) {
    if (bar != 2 || !Of(self).register_bar) return EFI_UNSUPPORTED;
    // 0x400 stands for port 0x3C0, a byte-wide register, so one byte is taken here and two for the
    // display interface below.
    if (offset == 0x400) {
      std::memcpy(&Of(self).attribute_index, buffer, 1);
      return EFI_SUCCESS;
    }
    std::memcpy(&Of(self).registers[((offset - 0x500) / 2) & 15], buffer, 2);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8,
                                  UINT64 port, UINTN, void* buffer) {
    ++Of(self).port_accesses;
    if (port != 0x1CF) return EFI_UNSUPPORTED;
    const uint16_t value = Of(self).Read(Of(self).index_port);
    std::memcpy(buffer, &value, 2);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8,
                                   UINT64 port, UINTN, void* buffer) {
    // Setting a register takes two writes in order: 1 to 0x1CE and then 800 to 0x1CF stores the
    // width in registers[1].
    VgaDouble& vga = Of(self);
    ++vga.port_accesses;
    if (port == 0x1CE) {
      std::memcpy(&vga.index_port, buffer, 2);
    } else if (port == 0x3C0) {
      std::memcpy(&vga.attribute_index, buffer, 1);
    } else {
      std::memcpy(&vga.registers[vga.index_port & 15], buffer, 2);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* self,
                                      EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                      UINT64 attributes, UINT64* result) {
    VgaDouble& vga = Of(self);
    // Get, Set and Enable are modelled. Set replaces the whole value, which lets a driver restore
    // what it saved, while Enable only adds bits.
    if (operation == EfiPciIoAttributeOperationGet) *result = vga.attributes;
    if (operation == EfiPciIoAttributeOperationSet) vga.attributes = attributes;
    if (operation == EfiPciIoAttributeOperationEnable) vga.attributes |= attributes;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL* self, UINT8 bar, UINT64*,
                                            void** resources) {
    // Without the register BAR this refuses BAR 2, as MemRead and MemWrite do, which leaves the
    // driver only the ports.
    if (bar != 0 && !(bar == 2 && Of(self).register_bar)) return EFI_UNSUPPORTED;
    // Room for one descriptor and the two-byte end tag that closes a resource list. The buffer
    // passes to the caller.
    auto* bytes = static_cast<uint8_t*>(
        CurrentAllocator().Allocate(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + 2));
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor = {};
    descriptor.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    descriptor.ResType = ACPI_ADDRESS_SPACE_TYPE_MEM;
    descriptor.AddrRangeMin = bar == 0 ? kFrameBuffer : 0xFEBF0000;
    descriptor.AddrLen = bar == 0 ? kFrameBufferSize : 0x1000;
    std::memcpy(bytes, &descriptor, sizeof(descriptor));
    bytes[sizeof(descriptor)] = ACPI_END_TAG_DESCRIPTOR;
    bytes[sizeof(descriptor) + 1] = 0;
    *resources = bytes;
    return EFI_SUCCESS;
  }
};

// What the configuration tokens prefer; nothing by default.
video::Resolution g_preferred = {0, 0};
// Handed to the driver as a function, so the preference is read when the driver asks and not when
// the fixture is built.
video::Resolution Preferred() { return g_preferred; }

class VgaDriver : public RamCoreTest {
 protected:
  void SetUp() override {
    // The global outlives a test, so a preference set by an earlier one has to be cleared here.
    g_preferred = {0, 0};
    // Without memory at this address neither the driver's drawing nor Pixel would have anything to
    // reach.
    machine_->AddRam(kFrameBuffer, kFrameBufferSize);
    static int marker;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kDriverImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    ASSERT_TRUE(driver_.Install(image_, bs_));
  }

  EFI_HANDLE AddFunction(VgaDouble& vga) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        bs_->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&EFI_PCI_IO_PROTOCOL_GUID),
                                      EFI_NATIVE_INTERFACE, &vga.protocol),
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

  uint32_t Pixel(UINTN x, UINTN y, UINTN width) {
    // `width` is the current mode's line length in pixels. Pixel (11, 6) at width 800 lies 4 * (6
    // * 800 + 11) = 19,244 bytes in.
    uint32_t value;
    std::memcpy(&value, machine_->RamPointer(kFrameBuffer + 4 * (y * width + x), 4), 4);
    return value;
  }

  EFI_HANDLE image_ = nullptr;
  video::VgaDriver driver_{Preferred};
};

TEST_F(VgaDriver, StartsInAModeDrawsAndGivesTheDeviceBackEachTime) {
  VgaDouble vga;
  const EFI_HANDLE function = AddFunction(vga);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = OutputOn(function);
    ASSERT_NE(gop, nullptr);
    ASSERT_NE(gop->Mode->Info, nullptr);
    // With no preference set, the driver picks 800 x 600 itself.
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 800u);
    EXPECT_EQ(gop->Mode->Info->VerticalResolution, 600u);
    EXPECT_EQ(gop->Mode->FrameBufferBase, kFrameBuffer);
    EXPECT_EQ(vga.registers[1], 800);
    EXPECT_EQ(vga.registers[4], 0x41);     // enabled, linear frame buffer
    // Bit 5 of the attribute controller's index connects the palette to the display; while it is
    // clear the screen stays blank.
    EXPECT_EQ(vga.attribute_index, 0x20);  // the picture passes the attribute controller
    EXPECT_NE(vga.attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY, 0u);

    EFI_GRAPHICS_OUTPUT_BLT_PIXEL green = {0, 255, 0, 0};
    ASSERT_EQ(gop->Blt(gop, &green, EfiBltVideoFill, 0, 0, 10, 5, 2, 2, 0), EFI_SUCCESS);
    // The fill covers x 10 and 11 and y 5 and 6, so (11, 6) is its last pixel and (12, 6) the
    // first one outside.
    EXPECT_EQ(Pixel(11, 6, 800), 0x0000FF00u);
    EXPECT_EQ(Pixel(12, 6, 800), 0u);

    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(info->HorizontalResolution, 640u);
    EXPECT_EQ(bs_->FreePool(info), EFI_SUCCESS);
    // Mode 0 is the 640-wide one just queried. The change also means the next round has to come
    // back to 800 by itself.
    ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
    EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 640u);

    CHAR16* name = nullptr;
    EFI_COMPONENT_NAME2_PROTOCOL* names = nullptr;
    ASSERT_EQ(bs_->HandleProtocol(image_, const_cast<EFI_GUID*>(&EFI_COMPONENT_NAME2_PROTOCOL_GUID),
                                  reinterpret_cast<void**>(&names)),
              EFI_SUCCESS);
    // Asked while the driver is connected, since a UEFI driver names only controllers it is
    // managing.
    ASSERT_EQ(names->GetControllerName(names, function, nullptr, const_cast<CHAR8*>("en"), &name),
              EFI_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"QEMU standard VGA display");

    ASSERT_EQ(bs_->DisconnectController(function, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(OutputOn(function), nullptr);
    EXPECT_EQ(vga.registers[4], 0);  // back in text mode
    // Equal to the double's starting value: the memory attribute the start enabled is gone again.
    EXPECT_EQ(vga.attributes, EFI_PCI_IO_ATTRIBUTE_IO);
  }
}

TEST_F(VgaDriver, StartsInThePreferredResolutionWhereTheDeviceOffersIt) {
  VgaDouble vga;
  const EFI_HANDLE function = AddFunction(vga);
  // 1024 x 768 is offered and used; 1000 x 700 is not, so the driver falls back to its 800-wide
  // default instead of failing. One device serves both, so the preference has to be read anew at
  // each connection.
  for (const auto& [preferred, width] : {std::pair{video::Resolution{1024, 768}, 1024u},
                                         std::pair{video::Resolution{1000, 700}, 800u}}) {
    g_preferred = preferred;
    ASSERT_EQ(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_EQ(OutputOn(function)->Mode->Info->HorizontalResolution, width);
    EXPECT_EQ(vga.registers[1], width);
    ASSERT_EQ(bs_->DisconnectController(function, nullptr, nullptr), EFI_SUCCESS);
  }
}

TEST_F(VgaDriver, ReachesTheInterfaceByPortsWithoutTheRegisterBar) {
  VgaDouble vga;
  vga.register_bar = false;
  const EFI_HANDLE function = AddFunction(vga);
  ASSERT_EQ(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(OutputOn(function), nullptr);
  // Shows that the ports were used. The height in registers[2] then shows that index and data
  // writes were paired correctly.
  EXPECT_GT(vga.port_accesses, 0);
  EXPECT_EQ(vga.registers[2], 600);
  ASSERT_EQ(bs_->DisconnectController(function, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(VgaDriver, LeavesOtherDevicesAlone) {
  VgaDouble other;
  other.id = 0x10501AF4;  // a virtio GPU
  const EFI_HANDLE function = AddFunction(other);
  EXPECT_NE(bs_->ConnectController(function, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(OutputOn(function), nullptr);
  // A refused device keeps its attributes, so probing it must not leave decoding switched on.
  EXPECT_EQ(other.attributes, EFI_PCI_IO_ATTRIBUTE_IO);
}

}  // namespace
