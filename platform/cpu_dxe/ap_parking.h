// The application processors leave the early phase, whose code and stacks lie in memory that
// the operating system takes over, for a loop in a page of reserved memory below 1 MB: they
// switch to flat 32-bit protected mode on a GDT inside that page and stay there halted with
// interrupts off, on a stack inside that page, until the operating system starts them. An SMI
// that wakes one returns it to the loop; in flat 32-bit code it can also be sent on to a routine
// anywhere in the low 4 GB, as relocating its SMM base needs.
#pragma once

#include <span>

#include "base/result.h"

namespace cpu_dxe {

// cli; lgdt; CR0.PE; a far jump to flat code (selector 0x08); data selectors 0x10; a stack at the
// end of the page; then hlt and a jump back to it. Three fields hold addresses in the page.
inline constexpr uint8_t kParkingLoop[] = {
    0xFA, 0x2E, 0x66, 0x0F, 0x01, 0x16, 0x48, 0x00, 0x0F, 0x20, 0xC0, 0x0C, 0x01, 0x0F, 0x22, 0xC0,
    0x66, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x66, 0xB8, 0x10, 0x00, 0x8E, 0xD8, 0x8E, 0xC0,
    0x8E, 0xD0, 0x8E, 0xE0, 0x8E, 0xE8, 0xBC, 0x00, 0x00, 0x00, 0x00, 0xF4, 0xEB, 0xFD, 0x90, 0x90,
    // The GDT: null, flat 32-bit code, flat data.
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9A, 0xCF, 0x00,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0xCF, 0x00,
    // Its limit and base.
    0x17, 0x00, 0x00, 0x00, 0x00, 0x00};
// Where the loop keeps the addresses it needs, and what they point at, from the page's start.
inline constexpr size_t kParkingJumpTarget = 0x12;
inline constexpr size_t kParkingFlatCode = 0x18;
inline constexpr size_t kParkingStackTop = 0x27;
inline constexpr size_t kParkingGdtBase = 0x4A;
inline constexpr size_t kParkingGdt = 0x30;

// The highest address the page may reach: a start-up IPI names a page below 1 MB, and the
// conventional memory ends at 640 KB.
inline constexpr uint64_t kParkingPageLimit = 0x9FFFF;

// Copies the loop to the start of `page` (whose physical address is `address`, page-aligned and
// below 1 MB) and sends every other processor INIT and two start-up IPIs into it. The waits
// between them are `wait(microseconds)`.
Result<> ParkApplicationProcessors(std::span<uint8_t> page, uint64_t address,
                                   void (*wait)(uint64_t microseconds));

}  // namespace cpu_dxe
