// The driver that binds QEMU's standard VGA device on PCI: it reaches the device's display
// interface through the PCI I/O protocol, sets the first mode, and gives the function's handle
// the graphics output protocol. Stop uninstalls it and gives the device back in text mode.
#pragma once

#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/video/vbe_display.h"
#include "uefi/pci_io.h"

namespace video {

inline constexpr uint16_t kStdVgaVendor = 0x1234;
inline constexpr uint16_t kStdVgaDevice = 0x1111;

// The display interface of one function: its registers in the MMIO BAR when the device has one
// (QEMU's VGA from revision 2), else at the interface's I/O ports, and the frame buffer of BAR 0.
class PciVbeDevice final : public VbeDevice {
 public:
  static Result<PciVbeDevice> Open(EFI_PCI_IO_PROTOCOL* io);

  uint16_t ReadRegister(uint16_t index) override;
  void WriteRegister(uint16_t index, uint16_t value) override;
  EFI_PHYSICAL_ADDRESS FrameBuffer() override { return frame_buffer_; }
  UINTN FrameBufferSize() override { return frame_buffer_size_; }
  uint32_t* Pixels() override;
  // Lets the attribute controller pass the picture on: until then the device shows nothing,
  // whatever mode it is in.
  void ShowPicture();

 private:
  PciVbeDevice(EFI_PCI_IO_PROTOCOL* io, bool mmio, EFI_PHYSICAL_ADDRESS frame_buffer,
               UINTN frame_buffer_size)
      : io_(io), mmio_(mmio), frame_buffer_(frame_buffer), frame_buffer_size_(frame_buffer_size) {}

  EFI_PCI_IO_PROTOCOL* io_;
  bool mmio_;
  EFI_PHYSICAL_ADDRESS frame_buffer_;
  UINTN frame_buffer_size_;
};

// One bound function's graphics output.
class GraphicsOutput {
 public:
  GraphicsOutput(const PciVbeDevice& device, VbeDisplay display);
  GraphicsOutput(const GraphicsOutput&) = delete;
  GraphicsOutput& operator=(const GraphicsOutput&) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol() { return gop_.get(); }
  VbeDisplay& Display() { return display_; }
  // Turns the display interface off, back to the VGA text mode.
  void Disable();

 private:
  EFI_STATUS QueryMode(UINT32 mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS SetMode(UINT32 mode);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation,
                 UINTN source_x, UINTN source_y, UINTN destination_x, UINTN destination_y,
                 UINTN width, UINTN height, UINTN delta);

  PciVbeDevice device_;
  VbeDisplay display_;
  ProtocolInstance<EFI_GRAPHICS_OUTPUT_PROTOCOL> gop_;
};

class VgaDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  // The resolution a display starts in, asked for each device it binds; without an answer, or
  // when the device has no such mode, 800 x 600.
  using PreferredResolution = Resolution (*)();
  explicit VgaDriver(PreferredResolution preferred = nullptr)
      : UefiDriver(kVersion, u"QEMU standard VGA"), preferred_(preferred) {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;
  Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override;

 private:
  struct Bound {
    EFI_HANDLE controller;
    EFI_PCI_IO_PROTOCOL* io;
    UINT64 original_attributes;
    Owned<GraphicsOutput> output;
  };
  Result<> Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io);

  PreferredResolution preferred_;
  Vector<Bound> bound_;
};

}  // namespace video
