// Entropy for the cryptographic library's random generator. The library was built to ask an
// operating system; firmware has none, and no random source of its own that every processor
// offers, so the noise comes from the low bits of the ACPI power-management timer, read a
// moment apart.
#pragma once

#include <cstdint>
#include <span>

namespace crypto {

// What the library's random pool is given at once when it is seeded.
inline constexpr size_t kTimerSeedBytes = 16;

// Fills `out`, eight bytes at a time: each byte is the low byte of one read of the timer's
// counter at `port`, after which the routine waits three ticks (a microsecond at 3.579545 MHz)
// so that the next read has moved on.
void GatherTimerNoise(uint16_t port, std::span<uint8_t> out);

// From now on the library takes its entropy from the timer at `port`, and its random pool is
// seeded with kTimerSeedBytes of that noise when the library starts (at once if it has started).
// Starting the library costs more than a boot that never calls it should pay, so a module names
// its timer at start and leaves the rest to its first call.
void SeedFromTimer(uint16_t port);

// Seeds the library's random pool from the named timer, if there is one. The library's start
// calls it; the library must be started.
void SeedPoolFromTimer();

// The timer port the library's entropy comes from; 0 until SeedFromTimer names one.
uint16_t TimerEntropyPort();

}  // namespace crypto
