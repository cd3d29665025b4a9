// Graphics output over a simulated VBE display with an 8 MB frame buffer.
#include "platform/video/vbe_display.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the display class directly, with no driver or core around it, over an array of registers
// and a vector of pixels. Each test attaches to a fresh device and sets a mode before it draws,
// then reads the registers or pixels to see the effect. The pixels start as a non-zero pattern, so
// that the clearing done by a mode change shows.
class SimVbe final : public video::VbeDevice {
 public:
  uint16_t ReadRegister(uint16_t index) override { return index == 0 ? 0xB0C5 : registers[index]; }
  void WriteRegister(uint16_t index, uint16_t value) override { registers[index] = value; }
  EFI_PHYSICAL_ADDRESS FrameBuffer() override { return 0x80000000; }
  UINTN FrameBufferSize() override { return pixels.size() * 4; }
  uint32_t* Pixels() override { return pixels.data(); }
  uint16_t registers[16] = {};
  std::vector<uint32_t> pixels = std::vector<uint32_t>(2 << 20, 0xDEADBEEF);
};

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r, 0}; }

TEST(VbeDisplay, ModesFitTheFrameBufferAndSetModeProgramsTheDevice) {
  SimVbe device;
  auto display = video::VbeDisplay::Attach(device);
  ASSERT_TRUE(display.has_value());
  const int mode = display->ModeOf(1024, 768);
  ASSERT_GE(mode, 0);
  // 1920 x 1080 x 4 = 8,294,400 bytes, just under the 8,388,608 there are.
  EXPECT_GE(display->ModeOf(1920, 1080), 0);
  EXPECT_EQ(display->ModeOf(1920, 1200), -1);  // 9.2 MB: more than the frame buffer
  ASSERT_EQ(display->SetMode(static_cast<UINT32>(mode)), EFI_SUCCESS);
  EXPECT_EQ(device.registers[1], 1024);
  EXPECT_EQ(device.registers[2], 768);
  EXPECT_EQ(device.registers[3], 32);
  EXPECT_EQ(device.registers[4], 0x41);
  EXPECT_EQ(device.pixels[1024 * 768 - 1], 0u);  // cleared
  EXPECT_EQ(display->Mode()->Info->PixelsPerScanLine, 1024u);
  // Modes are numbered from 0, so MaxMode itself is the first invalid number.
  EXPECT_EQ(display->SetMode(display->Mode()->MaxMode), EFI_UNSUPPORTED);
}

TEST(VbeDisplay, BlocksMoveExactlyAndRectanglesOffTheScreenAreRefused) {
  SimVbe device;
  auto display = video::VbeDisplay::Attach(device);
  ASSERT_TRUE(display.has_value());
  ASSERT_EQ(display->SetMode(static_cast<UINT32>(display->ModeOf(640, 480))), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = Colour(255, 0, 0);
  ASSERT_EQ(display->Blt(&red, EfiBltVideoFill, 0, 0, 10, 20, 5, 3, 0), EFI_SUCCESS);
  // The fill covers x 10 to 14 and y 20 to 22; the checks take its first pixel, its last and the
  // one below that.
  EXPECT_EQ(device.pixels[20 * 640 + 10], 0x00FF0000u);
  EXPECT_EQ(device.pixels[22 * 640 + 14], 0x00FF0000u);
  EXPECT_EQ(device.pixels[23 * 640 + 14], 0u);
  // A buffer with a wider row (delta) than the rectangle.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(size_t{8} * 4);
  // Delta is in bytes: 8 pixels of 4 bytes make a row of 32. The rectangle lands at (1, 1), so it
  // runs from element 9 to element 29.
  ASSERT_EQ(display->Blt(buffer.data(), EfiBltVideoToBltBuffer, 10, 20, 1, 1, 5, 3, size_t{8} * 4),
            EFI_SUCCESS);
  EXPECT_EQ(buffer[1 * 8 + 1].Red, 255);
  EXPECT_EQ(buffer[3 * 8 + 5].Red, 255);
  EXPECT_EQ(buffer[0].Red, 0);
  // Overlapping video-to-video moves keep the picture.
  ASSERT_EQ(display->Blt(nullptr, EfiBltVideoToVideo, 10, 20, 10, 21, 5, 3, 0), EFI_SUCCESS);
  // Rows 20 to 22 moved down by one, so row 23 is newly red.
  EXPECT_EQ(device.pixels[23 * 640 + 14], 0x00FF0000u);
  EXPECT_EQ(device.pixels[21 * 640 + 10], 0x00FF0000u);
  // 636 + 5 = 641, one column past the 640 there are; the next call ends one row past 480.
  EXPECT_EQ(display->Blt(&red, EfiBltVideoFill, 0, 0, 636, 0, 5, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(display->Blt(&red, EfiBltVideoFill, 0, 0, 0, 479, 1, 2, 0), EFI_INVALID_PARAMETER);
  // The largest UINTN plus a width of 2 wraps round to 1, so a bounds check on the plain sum would
  // let this through.
  EXPECT_EQ(display->Blt(buffer.data(), EfiBltVideoToBltBuffer, ~UINTN{0}, 0, 0, 0, 2, 1, 0),
            EFI_INVALID_PARAMETER);
}

}  // namespace
