// The PC's two 8259 interrupt controllers, the second cascaded on line 2 of the first. The
// firmware runs them edge-triggered at a vector base of its choosing with every line masked
// but the ones a driver unmasks; the operating system programs them again for itself.
#pragma once

#include <cstdint>

namespace cpu_dxe {

class LegacyPic {
 public:
  static constexpr uint8_t kLines = 16;
  static constexpr uint8_t kTimerLine = 0;

  // Lines 0-7 raise vectors base to base + 7, lines 8-15 the eight after them.
  void Initialize(uint8_t vector_base);
  void Unmask(uint8_t line);
  void Mask(uint8_t line);
  void EndOfInterrupt(uint8_t line);
  uint8_t VectorOf(uint8_t line) const { return static_cast<uint8_t>(vector_base_ + line); }

 private:
  void WriteMasks();

  uint8_t vector_base_ = 0;
  uint16_t masks_ = 0xFFFF;  // bit n: line n is masked
};

}  // namespace cpu_dxe
