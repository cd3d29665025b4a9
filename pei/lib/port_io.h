// Port I/O of whole buffers, and the CMOS bytes of the real-time clock with the RAM sizes the
// hypervisor leaves there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pei {

// `count` elements through one port with one string instruction, or element by element where
// memory encryption without SEV-ES makes string I/O unusable.
void PortInBytes(uint16_t port, size_t count, uint8_t* buffer);
void PortInWords(uint16_t port, size_t count, uint16_t* buffer);
void PortInDwords(uint16_t port, size_t count, uint32_t* buffer);
void PortOutBytes(uint16_t port, size_t count, const uint8_t* buffer);
void PortOutWords(uint16_t port, size_t count, const uint16_t* buffer);
void PortOutDwords(uint16_t port, size_t count, const uint32_t* buffer);

inline constexpr uint16_t kCmosIndexPort = 0x70;
inline constexpr uint16_t kCmosDataPort = 0x71;
uint8_t ReadCmosByte(uint8_t index);

// The RAM below 4 GB (16 MB and above, counted from 0) and above 4 GB, as the CMOS gives them
// in 64 KB units.
uint64_t LowRamSizeFromCmos();
uint64_t HighRamSizeFromCmos();

}  // namespace pei
