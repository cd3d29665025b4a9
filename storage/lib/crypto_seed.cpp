// Seeding the library from the timer: the port comes from the chipset, the noise from the timer.
#include "storage/lib/crypto_seed.h"

#include "base/crypto/timer_entropy.h"
#include "pei/lib/pm_timer.h"

namespace nv {

void SeedLibraryFromTimer(const PCD_TOKEN_TABLE* tokens, Token<UINT16> host_bridge) {
  if (tokens == nullptr || !host_bridge.Present()) return;
  if (const auto port = pei::PmTimerPortOf(Get(*tokens, host_bridge))) {
    crypto::SeedFromTimer(*port);
  }
}

}  // namespace nv
