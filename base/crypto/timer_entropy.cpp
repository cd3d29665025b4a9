// The timer's noise, and the seed the library's random pool takes from it.
#include "base/crypto/timer_entropy.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "base/crypto/library_scope.h"
#include "base/hardware.h"

namespace crypto {
namespace {

constexpr uint32_t kCounterMask = 0x00FFFFFF;  // a 24-bit counter
constexpr uint32_t kTicksBetweenReads = 3;     // 1 µs x 3579545 Hz, rounded up
constexpr size_t kGroup = 8;

constinit uint16_t g_port = 0;

void WaitTicks(uint16_t port, uint32_t ticks) {
  const uint32_t start = hw::In32(port) & kCounterMask;
  while (((hw::In32(port) - start) & kCounterMask) < ticks) hw::CpuPause();
}

}  // namespace

void GatherTimerNoise(uint16_t port, std::span<uint8_t> out) {
  for (size_t at = 0; at < out.size(); at += kGroup) {
    uint8_t group[kGroup];
    for (uint8_t& byte : group) {
      byte = static_cast<uint8_t>(hw::In32(port));
      WaitTicks(port, kTicksBetweenReads);
    }
    std::memcpy(out.data() + at, group, std::min(kGroup, out.size() - at));
  }
}

void SeedFromTimer(uint16_t port) {
  g_port = port;
  if (LibraryStarted()) SeedPoolFromTimer();
}

void SeedPoolFromTimer() {
  if (g_port == 0) return;
  uint8_t seed[kTimerSeedBytes];
  GatherTimerNoise(g_port, seed);
  LibraryScope scope;
  RAND_seed(seed, sizeof(seed));
}

uint16_t TimerEntropyPort() { return g_port; }

}  // namespace crypto
