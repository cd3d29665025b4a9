// The heap that NvramKeeper gives the cryptographic library in SMM: the library's own, over the
// SMM pool that the driver installs as its allocator.
#pragma once

#include "base/crypto/crypto_heap.h"

namespace nv {

using crypto::CryptoFree;
using crypto::CryptoMalloc;
using crypto::CryptoRealloc;
using crypto::kCryptoHeaderSize;

}  // namespace nv
