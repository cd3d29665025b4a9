// What the storage fuzzers share: the allocator, a formatted region around fuzzed store bytes,
// a service over memory, and a flash that traps on a program that would set a bit.
#pragma once

#include <cstring>
#include <vector>

#include "storage/lib/flash_medium.h"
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

// A whole volume, formatted empty.
inline Bytes FormattedVolume() {
  Bytes volume(nv::kVolumeSize);
  (void)nv::FormatVolume(volume);
  return volume;
}

// A variable region whose store, after a valid volume header, holds `store` (padded with 0xFF).
inline Bytes RegionAround(ByteView store) {
  const Bytes volume = FormattedVolume();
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

// Flash bytes in memory. Programming can only clear bits: a write that needs to set one is a bug,
// and stops the run.
class ClearOnlyFlash final : public FlashMedium {
 public:
  explicit ClearOnlyFlash(Bytes bytes) : bytes_(std::move(bytes)) {}
  Result<> Read(UINT64 offset, MutableByteView out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      return Failure(EFI_DEVICE_ERROR);
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }
  Result<> Program(UINT64 offset, ByteView data) override {
    if (offset > bytes_.size() || data.size() > bytes_.size() - offset) {
      return Failure(EFI_DEVICE_ERROR);
    }
    for (size_t i = 0; i < data.size(); ++i) {
      if ((bytes_[offset + i] & data[i]) != data[i]) __builtin_trap();
      bytes_[offset + i] = data[i];
    }
    return {};
  }
  Result<> EraseBlock(UINT64 block) override {
    if ((block + 1) * nv::kBlockSize > bytes_.size()) return Failure(EFI_DEVICE_ERROR);
    std::memset(bytes_.data() + block * nv::kBlockSize, 0xFF, nv::kBlockSize);
    return {};
  }

 private:
  Bytes bytes_;
};

}  // namespace fuzz
