// The application processors leave the early phase, whose code and stacks lie in memory that
// the operating system takes over, for a loop in a page of reserved memory below 1 MB: they
// stay there halted in real mode with interrupts off, on a stack inside that page, until the
// operating system starts them. An SMI that wakes one returns it to the loop.
#pragma once

#include <span>

#include "base/result.h"

namespace cpu_dxe {

// The loop: cli; mov ax, cs; mov ss, ax; mov sp, 0x1000; then hlt and a jump back to it.
inline constexpr uint8_t kParkingLoop[] = {0xFA, 0x8C, 0xC8, 0x8E, 0xD0, 0xBC,
                                           0x00, 0x10, 0xF4, 0xEB, 0xFD};

// The highest address the page may reach: a start-up IPI names a page below 1 MB, and the
// conventional memory ends at 640 KB.
inline constexpr uint64_t kParkingPageLimit = 0x9FFFF;

// Copies the loop to the start of `page` (whose physical address is `address`, page-aligned and
// below 1 MB) and sends every other processor INIT and two start-up IPIs into it. The waits
// between them are `wait(microseconds)`.
Result<> ParkApplicationProcessors(std::span<uint8_t> page, uint64_t address,
                                   void (*wait)(uint64_t microseconds));

}  // namespace cpu_dxe
