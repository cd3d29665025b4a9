// What the storage fuzzers share: the allocator, a formatted region around fuzzed store bytes,
// and a service over memory.
#pragma once

#include <cstring>
#include <vector>

#include "storage/lib/nv_layout.h"
#include "storage/lib/store_backing.h"
#include "storage/lib/store_formatter.h"
#include "storage/lib/variable_service.h"
#include "tests/host/support/test_allocator.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

inline void UseTestAllocator() {
  static const bool installed = [] {
    InstallAllocator(TheTestAllocator());
    return true;
  }();
  (void)installed;
}

// A variable region whose store, after a valid volume header, holds `store` (padded with 0xFF).
inline Bytes RegionAround(ByteView store) {
  Bytes volume(nv::kVolumeSize);
  (void)nv::FormatVolume(volume);
  Bytes region(volume.begin(), volume.begin() + nv::kVariableRegionSize);
  const size_t size = std::min(store.size(), size_t{nv::kStoreSize});
  if (size != 0) std::memcpy(region.data() + nv::kStoreOffset, store.data(), size);
  return region;
}

// A writable service over a freshly formatted store in memory.
struct MemoryService {
  Bytes region = RegionAround({});
  Owned<nv::VariableService> service;
  std::optional<nv::MemoryStoreBacking> backing;

  explicit MemoryService(nv::SignatureVerifier* verifier = nullptr) {
    nv::ServiceSetup setup;
    setup.region = region;
    setup.verifier = verifier;
    auto created = nv::VariableService::Create(setup);
    if (!created) __builtin_trap();
    service = std::move(*created);
    backing.emplace(MutableByteView(region).subspan(nv::kStoreOffset, nv::kStoreSize));
    if (!service->EnableWrites(*backing)) __builtin_trap();
  }
};

}  // namespace fuzz
