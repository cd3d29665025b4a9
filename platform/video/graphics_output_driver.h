// The driver that binds QEMU's standard VGA device on PCI: it reaches the device's display
// interface through the registers of its MMIO BAR, finds the linear frame buffer at its first
// BAR, sets the platform's resolution and gives the function's handle the graphics output
// protocol with every mode that fits the video memory.
#pragma once

#include <optional>

#include "base/allocator.h"
#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "platform/drivers/pci_function.h"
#include "platform/video/vbe_display.h"

namespace video {

inline constexpr uint16_t kStandardVgaVendor = 0x1234;
inline constexpr uint16_t kStandardVgaDevice = 0x1111;

// The display interface of a standard VGA function, through its PCI I/O.
class PciVbeDevice final : public VbeDevice {
 public:
  static Result<PciVbeDevice> Open(EFI_PCI_IO_PROTOCOL* io);
  uint16_t ReadRegister(uint16_t index) override;
  void WriteRegister(uint16_t index, uint16_t value) override;
  EFI_PHYSICAL_ADDRESS FrameBuffer() override { return frame_buffer_; }
  UINTN FrameBufferSize() override;
  uint32_t* Pixels() override;

 private:
  explicit PciVbeDevice(EFI_PCI_IO_PROTOCOL* io, EFI_PHYSICAL_ADDRESS frame_buffer)
      : io_(io), frame_buffer_(frame_buffer) {}
  EFI_PCI_IO_PROTOCOL* io_;
  EFI_PHYSICAL_ADDRESS frame_buffer_;
};

// One bound device: the display and the protocol over it. The display keeps the device's
// address, so both are made in their final place.
class GraphicsOutput {
 public:
  static Result<Owned<GraphicsOutput>> Create(PciVbeDevice device);
  explicit GraphicsOutput(PciVbeDevice device) : device_(device) {}
  GraphicsOutput(const GraphicsOutput&) = delete;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol() { return protocol_.get(); }
  VbeDisplay& Display() { return *display_; }

 private:
  EFI_STATUS QueryMode(UINT32 mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    return display_->QueryMode(mode, size, info);
  }
  EFI_STATUS SetMode(UINT32 mode) { return display_->SetMode(mode); }
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation,
                 UINTN source_x, UINTN source_y, UINTN destination_x, UINTN destination_y,
                 UINTN width, UINTN height, UINTN delta) {
    return display_->Blt(buffer, operation, source_x, source_y, destination_x, destination_y, width,
                         height, delta);
  }

  PciVbeDevice device_;
  std::optional<VbeDisplay> display_;
  ProtocolInstance<EFI_GRAPHICS_OUTPUT_PROTOCOL> protocol_{
      this,
      {.QueryMode = Thunk<&GraphicsOutput::QueryMode>{},
       .SetMode = Thunk<&GraphicsOutput::SetMode>{},
       .Blt = Thunk<&GraphicsOutput::Blt>{},
       .Mode = nullptr}};
};

class GraphicsOutputDriver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x10;
  // The resolution set when a device is bound (the first mode when it has no such mode).
  GraphicsOutputDriver(UINT32 width, UINT32 height)
      : UefiDriver(kVersion, u"Standard VGA graphics output"), width_(width), height_(height) {}
  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;
  Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override;

 private:
  struct Bound {
    EFI_HANDLE controller;
    drivers::DecodingAndBusMaster attributes;
    Owned<GraphicsOutput> output;
  };
  Result<> Bind(EFI_HANDLE controller, EFI_PCI_IO_PROTOCOL* io);

  UINT32 width_;
  UINT32 height_;
  Vector<Bound> bound_;
};

}  // namespace video
