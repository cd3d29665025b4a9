/*
 * Binds a VGA PCI function, reaching its display registers through a memory BAR or, failing that,
 * through I/O ports. Start runs Bind, which saves the function's attributes, enables decoding,
 * attaches a display, sets the starting mode and only then installs the graphics output protocol.
 * GraphicsOutput holds its own device and display, and the protocol's calls are forwarded to that
 * display. bound_ keeps what Stop needs to reverse all this: the PCI I/O interface, the saved
 * attributes and the output.
 */
#include "platform/video/vga_driver.h"

#include <cstring>

#include "base/hardware.h"
#include "platform/drivers/pci_function.h"
#include "uefi/graphics_output.h"

namespace video {
namespace {

constexpr const CHAR16* kControllerName = u"QEMU standard VGA display";

constexpr UINT8 kFrameBufferBar = 0;
constexpr UINT8 kRegisterBar = 2;
// In the register BAR, the display interface's registers are 16 bits wide from here on.
constexpr UINT64 kMmioInterfaceOffset = 0x500;
// The interface's index and data ports, for devices without the register BAR.
constexpr UINT64 kIndexPort = 0x1CE;
constexpr UINT64 kDataPort = 0x1CF;

constexpr UINT64 kDecoding = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_IO;
// The VGA attribute controller, whose port takes an index first after a reset (nothing else here
// touches it): an index with the palette-address-source bit lets the picture through. In the
// register BAR the VGA ports from 0x3C0 on start at 0x400.
constexpr UINT64 kAttributePort = 0x3C0;
constexpr UINT64 kMmioVgaPortsOffset = 0x400;
constexpr UINT8 kPaletteAddressSource = 0x20;
// The display interface's enable register.
constexpr uint16_t kIndexEnable = 4;

EFI_GUID* GopGuid() { return const_cast<EFI_GUID*>(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID); }

struct BarRange {
  UINT64 base;
  UINT64 length;
};

// A memory BAR's place, from the descriptors GetBarAttributes hands over.
Result<BarRange> MemoryBar(EFI_PCI_IO_PROTOCOL* io, UINT8 bar) {
  void* resources = nullptr;
  TRY_STATUS(io->GetBarAttributes(io, bar, nullptr, &resources));
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor;
  // The first descriptor is copied out so that the allocated list can be released at once, before
  // any of the returns below. The copy also makes no demand on the list's alignment.
  std::memcpy(&descriptor, resources, sizeof(descriptor));
  CurrentAllocator().Release(resources);
  if (descriptor.Desc != ACPI_ADDRESS_SPACE_DESCRIPTOR ||
      descriptor.ResType != ACPI_ADDRESS_SPACE_TYPE_MEM || descriptor.AddrLen == 0) {
    return Failure(EFI_UNSUPPORTED);
  }
  return BarRange{descriptor.AddrRangeMin, descriptor.AddrLen};
}

constexpr Resolution kDefaultResolution = {800, 600};

// The mode a display starts in: the preferred resolution where it is offered, else 800 x 600,
// else the first.
UINT32 StartingMode(const VbeDisplay& display, Resolution preferred) {
  // Only exact matches count; no nearest size is looked for. If 1920 x 1200 is preferred but does
  // not fit, the result is 800 x 600 even where 1920 x 1080 is offered. The final 0 is valid
  // because Attach refuses a device without modes.
  for (const Resolution wanted : {preferred, kDefaultResolution}) {
    const int mode = display.ModeOf(wanted.width, wanted.height);
    if (mode >= 0) return static_cast<UINT32>(mode);
  }
  return 0;
}

}  // namespace

Result<PciVbeDevice> PciVbeDevice::Open(EFI_PCI_IO_PROTOCOL* io) {
  const BarRange frame_buffer = TRY(MemoryBar(io, kFrameBufferBar));
  // A failure here is not an error: it only selects the I/O ports. BAR 0 is required, and its full
  // length becomes the size that modes are checked against.
  const bool mmio = MemoryBar(io, kRegisterBar).has_value();
  return PciVbeDevice(io, mmio, frame_buffer.base, static_cast<UINTN>(frame_buffer.length));
}

uint16_t PciVbeDevice::ReadRegister(uint16_t index) {
  // If a read fails without storing anything, 0xFFFF remains, which is above the ID range, so
  // Attach turns the device down.
  UINT16 value = 0xFFFF;
  if (mmio_) {
    // Registers are two bytes apart: index 4 is at 0x500 + 8 = 0x508.
    io_->Mem.Read(io_, EfiPciIoWidthUint16, kRegisterBar, kMmioInterfaceOffset + UINT64{index} * 2,
                  1, &value);
    return value;
  }
  // The index write selects the register that the data port then reaches, so the two accesses must
  // stay in this order with no other index write between them. With the pass-through BAR the
  // offset is the port number itself.
  io_->Io.Write(io_, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, kIndexPort, 1, &index);
  io_->Io.Read(io_, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, kDataPort, 1, &value);
  return value;
}

void PciVbeDevice::WriteRegister(uint16_t index, uint16_t value) {
  if (mmio_) {
    io_->Mem.Write(io_, EfiPciIoWidthUint16, kRegisterBar, kMmioInterfaceOffset + UINT64{index} * 2,
                   1, &value);
    return;
  }
  io_->Io.Write(io_, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, kIndexPort, 1, &index);
  io_->Io.Write(io_, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, kDataPort, 1, &value);
}

void PciVbeDevice::ShowPicture() {
  UINT8 index = kPaletteAddressSource;
  if (mmio_) {
    io_->Mem.Write(io_, EfiPciIoWidthUint8, kRegisterBar, kMmioVgaPortsOffset, 1, &index);
    return;
  }
  io_->Io.Write(io_, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, kAttributePort, 1, &index);
}

uint32_t* PciVbeDevice::Pixels() {
  return static_cast<uint32_t*>(hw::PhysicalPointer(frame_buffer_));
}

GraphicsOutput::GraphicsOutput(const PciVbeDevice& device, VbeDisplay display)
    : device_(device),
      display_(static_cast<VbeDisplay&&>(display)),
      gop_(this, {.QueryMode = Thunk<&GraphicsOutput::QueryMode>{},
                  .SetMode = Thunk<&GraphicsOutput::SetMode>{},
                  .Blt = Thunk<&GraphicsOutput::Blt>{},
                  .Mode = nullptr}) {
  // The display was attached to the caller's device object, which may end before this one does. It
  // has to point at the member copy before any register is used through it.
  display_.Rebind(device_);
  // Taken from the member, not from the parameter, so the address stays valid as long as this
  // object; copying is deleted, so it cannot change place.
  gop_.table.Mode = display_.Mode();
}

// Writes the register directly, so the display's recorded mode stays as it was. Bind and Stop call
// it only when the output is about to be discarded.
void GraphicsOutput::Disable() { device_.WriteRegister(kIndexEnable, 0); }

EFI_STATUS GraphicsOutput::QueryMode(UINT32 mode, UINTN* size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  return display_.QueryMode(mode, size, info);
}

EFI_STATUS GraphicsOutput::SetMode(UINT32 mode) { return display_.SetMode(mode); }

EFI_STATUS GraphicsOutput::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN source_x,
                               UINTN source_y, UINTN destination_x, UINTN destination_y,
                               UINTN width, UINTN height, UINTN delta) {
  return display_.Blt(buffer, operation, source_x, source_y, destination_x, destination_y, width,
                      height, delta);
}

Result<> VgaDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  const auto identity = TRY(drivers::ControllerIdentity(*this, controller));
  if (identity.vendor_id != kStdVgaVendor || identity.device_id != kStdVgaDevice) {
    return Failure(EFI_UNSUPPORTED);
  }
  return {};
}

Result<> VgaDriver::Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io) {
  TRY(bound_.Reserve(bound_.size() + 1));
  UINT64 original = 0;
  // Read before decoding is enabled, so that the saved value is the state to return to. Memory and
  // I/O are both enabled below because the registers may be reached either way.
  TRY_STATUS(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &original));
  TRY_STATUS(io->Attributes(io, EfiPciIoAttributeOperationEnable, kDecoding, nullptr));
  auto bind = [&]() -> Result<> {
    PciVbeDevice device = TRY(PciVbeDevice::Open(io));
    VbeDisplay display = TRY(VbeDisplay::Attach(device));
    auto output = TRY(Owned<GraphicsOutput>::Make(device, static_cast<VbeDisplay&&>(display)));
    const Resolution preferred = preferred_ != nullptr ? preferred_() : kDefaultResolution;
    // The mode is set before the protocol is installed, so whoever finds the protocol also finds a
    // valid Mode and Info.
    TRY_STATUS(output->Protocol()->SetMode(output->Protocol(),
                                           StartingMode(output->Display(), preferred)));
    // Comes after SetMode has cleared the screen, so old memory contents are not shown. The local
    // device and the copy in the output address the same hardware.
    device.ShowPicture();
    EFI_HANDLE handle = controller;
    const EFI_STATUS installed = BootServices()->InstallProtocolInterface(
        &handle, GopGuid(), EFI_NATIVE_INTERFACE, output->Protocol());
    if (EFI_ERROR(installed)) {
      // The mode is already set at this point, so it is switched off while the registers can still
      // be reached; the attributes are put back after the lambda returns.
      output->Disable();
      return Failure(installed);
    }
    return bound_.Append(
        Bound{controller, io, original, static_cast<Owned<GraphicsOutput>&&>(output)});
  };
  auto bound = bind();
  // Set replaces the whole attribute mask, where Enable above only added bits to it.
  if (!bound) io->Attributes(io, EfiPciIoAttributeOperationSet, original, nullptr);
  return bound;
}

Result<> VgaDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return drivers::BindPciIo(*this, controller,
                            [&](EFI_PCI_IO_PROTOCOL* io) { return Bind(controller, io); });
}

Result<> VgaDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE>) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    Bound& bound = bound_[i];
    if (bound.controller != controller) continue;
    // If the protocol cannot be removed, Stop returns here with the display still running and the
    // entry kept, so it can be called again.
    TRY_STATUS(BootServices()->UninstallProtocolInterface(controller, GopGuid(),
                                                          bound.output->Protocol()));
    // Needs the decoding that Bind enabled, so it has to come before the attributes are restored.
    bound.output->Disable();
    bound.io->Attributes(bound.io, EfiPciIoAttributeOperationSet, bound.original_attributes,
                         nullptr);
    BootServices()->CloseProtocol(controller, drivers::PciIoGuid(), Image(), controller);
    // Erasing ends the output's life, which is why the protocol inside it had to be uninstalled
    // first.
    bound_.Erase(i);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

Result<const CHAR16*> VgaDriver::ControllerName(EFI_HANDLE controller, EFI_HANDLE child) {
  // Bind puts the protocol on the controller's own handle and creates no child handles, so there
  // is no child to name.
  if (child != nullptr) return Failure(EFI_UNSUPPORTED);
  for (const Bound& bound : bound_) {
    if (bound.controller == controller) return kControllerName;
  }
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace video
