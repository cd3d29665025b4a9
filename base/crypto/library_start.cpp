// The library's own start-up, once, inside the first scope that needs it: without its
// configuration file (firmware has no files) and without a handler for the program's end (a
// module has none); then its random pool takes the timer's seed.
#include <openssl/crypto.h>

#include "base/crypto/library_scope.h"
#include "base/crypto/timer_entropy.h"

namespace crypto {
namespace {

constinit bool g_library_started = false;

}  // namespace

LibraryScope::LibraryScope() {
  if (g_library_started) return;
  g_library_started = true;
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
  SeedPoolFromTimer();
}

bool LibraryStarted() { return g_library_started; }

}  // namespace crypto
