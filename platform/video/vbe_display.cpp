/*
 * Drives a display through an abstract VbeDevice, which supplies 16-bit registers and a linear
 * frame buffer. Attach checks the interface's ID and builds the list of modes that fit; the mode
 * numbers used elsewhere are positions in that list, not in kResolutions. SetMode programs the
 * registers and records the geometry in info_ and mode_. Blt takes its bounds and row length from
 * info_, so it refuses to work until a SetMode has succeeded.
 */
#include "platform/video/vbe_display.h"

#include <cstring>

#include "base/allocator.h"

namespace video {
namespace {

constexpr uint16_t kIndexId = 0;
constexpr uint16_t kIndexXResolution = 1;
constexpr uint16_t kIndexYResolution = 2;
constexpr uint16_t kIndexBitsPerPixel = 3;
constexpr uint16_t kIndexEnable = 4;
constexpr uint16_t kIndexBank = 5;
constexpr uint16_t kIndexVirtualWidth = 6;
constexpr uint16_t kIndexVirtualHeight = 7;
constexpr uint16_t kIndexXOffset = 8;
constexpr uint16_t kIndexYOffset = 9;

constexpr uint16_t kIdFirst = 0xB0C0;
constexpr uint16_t kIdLast = 0xB0CF;
constexpr uint16_t kEnabled = 0x01;
constexpr uint16_t kLinearFrameBuffer = 0x40;
constexpr uint16_t kBitsPerPixel = 32;
constexpr UINTN kBytesPerPixel = 4;

}  // namespace

Result<VbeDisplay> VbeDisplay::Attach(VbeDevice& device) {
  const uint16_t id = device.ReadRegister(kIndexId);
  if (id < kIdFirst || id > kIdLast) return Failure(EFI_UNSUPPORTED);
  VbeDisplay display;
  display.device_ = &device;
  for (UINT32 i = 0; i < sizeof(kResolutions) / sizeof(kResolutions[0]); ++i) {
    const uint64_t bytes =
        uint64_t{kResolutions[i].width} * kResolutions[i].height * kBytesPerPixel;
    // The kept modes are numbered without gaps, and modes_ maps each number back to its
    // kResolutions index. With 8,388,608 bytes, 1920 x 1080 needs 8,294,400 and stays, while 1920
    // x 1200 needs 9,216,000 and is dropped, which leaves modes 0 to 9.
    if (bytes <= device.FrameBufferSize()) display.modes_[display.mode_count_++] = i;
  }
  if (display.mode_count_ == 0) return Failure(EFI_UNSUPPORTED);
  display.mode_.MaxMode = display.mode_count_;
  // One past the last valid number, so the range check at the top of Blt fails until SetMode
  // stores a real mode.
  display.mode_.Mode = display.mode_count_;  // none set yet
  display.mode_.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  display.mode_.FrameBufferBase = device.FrameBuffer();
  return display;
}

int VbeDisplay::ModeOf(UINT32 width, UINT32 height) const {
  for (UINT32 mode = 0; mode < mode_count_; ++mode) {
    const Resolution& resolution = kResolutions[modes_[mode]];
    if (resolution.width == width && resolution.height == height) return static_cast<int>(mode);
  }
  return -1;
}

EFI_STATUS VbeDisplay::QueryMode(UINT32 mode, UINTN* size,
                                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  if (size == nullptr || info == nullptr || mode >= mode_count_) return EFI_INVALID_PARAMETER;
  // Each call allocates a new record that is not kept here, so the caller owns it and has to free
  // it. The outputs are written only on success.
  auto* record = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      CurrentAllocator().Allocate(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  const Resolution& resolution = kResolutions[modes_[mode]];
  *record = {};
  record->HorizontalResolution = resolution.width;
  record->VerticalResolution = resolution.height;
  record->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  record->PixelsPerScanLine = resolution.width;
  *size = sizeof(*record);
  *info = record;
  return EFI_SUCCESS;
}

EFI_STATUS VbeDisplay::SetMode(UINT32 mode) {
  if (mode >= mode_count_) return EFI_UNSUPPORTED;
  const Resolution& resolution = kResolutions[modes_[mode]];
  VbeDevice& device = *device_;
  // The interface is switched off first because it takes a new resolution and depth only while
  // disabled; the last write switches it on again with everything in place.
  device.WriteRegister(kIndexEnable, 0);
  device.WriteRegister(kIndexBank, 0);
  device.WriteRegister(kIndexBitsPerPixel, kBitsPerPixel);
  device.WriteRegister(kIndexXResolution, static_cast<uint16_t>(resolution.width));
  device.WriteRegister(kIndexYResolution, static_cast<uint16_t>(resolution.height));
  // The virtual width sets the length of a row in memory. Keeping it equal to the visible width is
  // what lets PixelsPerScanLine and Blt use the resolution's width as the stride, and zero offsets
  // put pixel (0, 0) at the start of the frame buffer.
  device.WriteRegister(kIndexVirtualWidth, static_cast<uint16_t>(resolution.width));
  device.WriteRegister(kIndexVirtualHeight, static_cast<uint16_t>(resolution.height));
  device.WriteRegister(kIndexXOffset, 0);
  device.WriteRegister(kIndexYOffset, 0);
  device.WriteRegister(kIndexEnable, kEnabled | kLinearFrameBuffer);
  // Register writes report no status, so reading back is how a resolution the device did not take
  // is noticed. info_ and mode_ change only after this check.
  if (device.ReadRegister(kIndexXResolution) != resolution.width ||
      device.ReadRegister(kIndexYResolution) != resolution.height) {
    return EFI_DEVICE_ERROR;
  }
  info_ = {};
  info_.HorizontalResolution = resolution.width;
  info_.VerticalResolution = resolution.height;
  info_.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info_.PixelsPerScanLine = resolution.width;
  mode_.Mode = mode;
  // This points into the same object, so a display that is moved after a mode was set needs Rebind
  // to correct it.
  mode_.Info = &info_;
  mode_.FrameBufferSize = UINTN{resolution.width} * resolution.height * kBytesPerPixel;
  // A new mode starts black, as the standard asks.
  std::memset(device.Pixels(), 0, mode_.FrameBufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS VbeDisplay::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN source_x,
                           UINTN source_y, UINTN destination_x, UINTN destination_y, UINTN width,
                           UINTN height, UINTN delta) {
  if (mode_.Mode >= mode_count_ || operation >= EfiGraphicsOutputBltOperationMax) {
    return EFI_INVALID_PARAMETER;
  }
  if (width == 0 || height == 0) return EFI_INVALID_PARAMETER;
  if (buffer == nullptr && operation != EfiBltVideoToVideo) return EFI_INVALID_PARAMETER;
  const UINTN screen_width = info_.HorizontalResolution;
  const UINTN screen_height = info_.VerticalResolution;
  // Comparing with the remaining space avoids x + width, which could wrap for huge values. On an
  // 800-pixel row, x = 700 allows a width of 100 but not 101; x = 801 fails before the subtraction
  // could go below zero.
  auto fits = [&](UINTN x, UINTN y) {
    return x <= screen_width && width <= screen_width - x && y <= screen_height &&
           height <= screen_height - y;
  };
  // The rectangle on the screen that is read, written or both.
  if (operation == EfiBltVideoToBltBuffer || operation == EfiBltVideoToVideo) {
    if (!fits(source_x, source_y)) return EFI_INVALID_PARAMETER;
  }
  if (operation != EfiBltVideoToBltBuffer && !fits(destination_x, destination_y)) {
    return EFI_INVALID_PARAMETER;
  }
  // Delta is the buffer's bytes per row; 0 means rows of exactly `width` pixels.
  if (delta == 0) delta = width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  const UINTN row_bytes = width * kBytesPerPixel;
  uint32_t* screen = device_->Pixels();
  // With a delta of 400, pixel (2, 3) lies at byte 3 * 400 + 2 * 4 = 1208. Buffer coordinates are
  // not range-checked, as the buffer's size is unknown here; the caller must make it large enough.
  auto buffer_row = [&](UINTN x, UINTN y) {
    return reinterpret_cast<uint8_t*>(buffer) + y * delta +
           x * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  };
  switch (operation) {
    case EfiBltVideoFill: {
      uint32_t pixel;
      // A fill reads just the first pixel of the buffer and ignores the source coordinates and
      // delta.
      std::memcpy(&pixel, buffer, sizeof(pixel));
      for (UINTN y = 0; y < height; ++y) {
        uint32_t* row = screen + (destination_y + y) * screen_width + destination_x;
        for (UINTN x = 0; x < width; ++x) row[x] = pixel;
      }
      break;
    }
    case EfiBltVideoToBltBuffer:
      for (UINTN y = 0; y < height; ++y) {
        std::memcpy(buffer_row(destination_x, destination_y + y),
                    screen + (source_y + y) * screen_width + source_x, row_bytes);
      }
      break;
    case EfiBltBufferToVideo:
      for (UINTN y = 0; y < height; ++y) {
        std::memcpy(screen + (destination_y + y) * screen_width + destination_x,
                    buffer_row(source_x, source_y + y), row_bytes);
      }
      break;
    case EfiBltVideoToVideo: {
      // Overlapping rectangles: copy rows in the direction that never reads a changed row.
      const bool upward = destination_y <= source_y;
      for (UINTN i = 0; i < height; ++i) {
        // Moving 100 rows from y = 0 to y = 16 starts with row 99, which goes to 115; starting
        // with row 0 would overwrite row 16 before it was copied. When both y are equal, rows
        // overlap only within themselves, which memmove handles.
        const UINTN y = upward ? i : height - 1 - i;
        std::memmove(screen + (destination_y + y) * screen_width + destination_x,
                     screen + (source_y + y) * screen_width + source_x, row_bytes);
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace video
