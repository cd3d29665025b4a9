// Graphics output on QEMU's standard VGA device through its VBE display interface: a fixed list
// of modes, mode setting through the interface's index and data registers, and the four block
// transfers on a linear frame buffer of 32-bit pixels.
#pragma once

#include "base/result.h"
#include "uefi/graphics_output.h"

namespace video {

// The device's display-interface registers and frame buffer.
class VbeDevice {
 public:
  virtual uint16_t ReadRegister(uint16_t index) = 0;
  virtual void WriteRegister(uint16_t index, uint16_t value) = 0;
  virtual EFI_PHYSICAL_ADDRESS FrameBuffer() = 0;
  virtual UINTN FrameBufferSize() = 0;
  // Where the firmware itself reaches the frame buffer.
  virtual uint32_t* Pixels() = 0;

 protected:
  ~VbeDevice() = default;
};

struct Resolution {
  UINT32 width;
  UINT32 height;
};

// Every mode offered, largest last; modes that do not fit the frame buffer are left out.
inline constexpr Resolution kResolutions[] = {{640, 480},   {800, 600},   {1024, 768}, {1280, 720},
                                              {1280, 800},  {1280, 1024}, {1440, 900}, {1600, 900},
                                              {1600, 1200}, {1920, 1080}, {1920, 1200}};

class VbeDisplay {
 public:
  // EFI_UNSUPPORTED when the device does not speak the display interface.
  static Result<VbeDisplay> Attach(VbeDevice& device);

  EFI_STATUS QueryMode(UINT32 mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS SetMode(UINT32 mode);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation,
                 UINTN source_x, UINTN source_y, UINTN destination_x, UINTN destination_y,
                 UINTN width, UINTN height, UINTN delta);

  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode() { return &mode_; }
  // Points the display at the device again after the device object moved.
  void Rebind(VbeDevice& device) {
    device_ = &device;
    if (mode_.Info != nullptr) mode_.Info = &info_;
  }

  // The mode number of a resolution, or -1.
  int ModeOf(UINT32 width, UINT32 height) const;

 private:
  VbeDisplay() = default;

  VbeDevice* device_ = nullptr;
  UINT32 modes_[sizeof(kResolutions) / sizeof(kResolutions[0])] = {};
  UINT32 mode_count_ = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_ = {};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_ = {};
};

}  // namespace video
