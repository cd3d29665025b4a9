// The selectors of the boot GDT. The layout is the one the resume path loads too, so that the
// selectors in the IDT gates stay valid across it.
#pragma once

inline constexpr uint16_t kCode32Selector = 0x10;
inline constexpr uint16_t kDataSelector = 0x18;
inline constexpr uint16_t kCode16Selector = 0x28;
inline constexpr uint16_t kData16Selector = 0x30;
inline constexpr uint16_t kCode64Selector = 0x38;
