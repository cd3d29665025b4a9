// On the host the library runs under the operating system, which gives it all it expects.
#include "base/crypto/library_scope.h"

namespace crypto {

CallScope::CallScope() = default;
CallScope::~CallScope() = default;
LibraryScope::LibraryScope() = default;
bool LibraryStarted() { return true; }
void InterruptsOffAgainInScope() {}

}  // namespace crypto
