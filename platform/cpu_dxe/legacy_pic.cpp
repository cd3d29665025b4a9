#include "platform/cpu_dxe/legacy_pic.h"

#include "base/hardware.h"

namespace cpu_dxe {
namespace {

constexpr uint16_t kPrimaryCommand = 0x20;
constexpr uint16_t kPrimaryData = 0x21;
constexpr uint16_t kSecondaryCommand = 0xA0;
constexpr uint16_t kSecondaryData = 0xA1;

constexpr uint8_t kInitializeWithFourthWord = 0x11;  // ICW1: edge-triggered, cascaded, ICW4
constexpr uint8_t kSecondaryOnLine2 = 0x04;          // ICW3 of the primary: a bit per line
constexpr uint8_t kSecondaryIdentity = 0x02;         // ICW3 of the secondary: its line number
constexpr uint8_t kProcessorMode = 0x01;             // ICW4: 8086 mode, normal end of interrupt
constexpr uint8_t kEndOfInterrupt = 0x20;            // OCW2: non-specific
constexpr uint8_t kCascadeLine = 2;

}  // namespace

void LegacyPic::Initialize(uint8_t vector_base) {
  vector_base_ = vector_base;
  masks_ = 0xFFFF;
  hw::Out8(kPrimaryCommand, kInitializeWithFourthWord);
  hw::Out8(kPrimaryData, vector_base);
  hw::Out8(kPrimaryData, kSecondaryOnLine2);
  hw::Out8(kPrimaryData, kProcessorMode);
  hw::Out8(kSecondaryCommand, kInitializeWithFourthWord);
  hw::Out8(kSecondaryData, static_cast<uint8_t>(vector_base + 8));
  hw::Out8(kSecondaryData, kSecondaryIdentity);
  hw::Out8(kSecondaryData, kProcessorMode);
  WriteMasks();
}

void LegacyPic::Unmask(uint8_t line) {
  if (line >= kLines) return;
  masks_ &= static_cast<uint16_t>(~(1u << line));
  // A line of the second controller reaches the processor through the cascade line.
  if (line >= 8) masks_ &= static_cast<uint16_t>(~(1u << kCascadeLine));
  WriteMasks();
}

void LegacyPic::Mask(uint8_t line) {
  if (line >= kLines) return;
  masks_ |= static_cast<uint16_t>(1u << line);
  WriteMasks();
}

void LegacyPic::EndOfInterrupt(uint8_t line) {
  if (line >= 8) hw::Out8(kSecondaryCommand, kEndOfInterrupt);
  hw::Out8(kPrimaryCommand, kEndOfInterrupt);
}

void LegacyPic::WriteMasks() {
  hw::Out8(kPrimaryData, static_cast<uint8_t>(masks_));
  hw::Out8(kSecondaryData, static_cast<uint8_t>(masks_ >> 8));
}

}  // namespace cpu_dxe
