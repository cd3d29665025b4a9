// SMM pool memory in simulated RAM, so that what SMM code links by 32-bit physical address is
// also found by code that walks SMRAM from outside, as the S3 resume does.
#pragma once

#include <optional>

#include "base/allocator.h"
#include "base/bytes.h"
#include "tests/host/sim/machine.h"

namespace storage_test {

class SmramPool final : public Allocator {
 public:
  // Adds [base, base + size) to the current simulated machine's RAM.
  SmramPool(uint64_t base, uint64_t size) : base_(base), size_(size), next_(base) {
    sim::Current().AddRam(base, size);
  }
  void* Allocate(size_t size) override {
    if (budget_ && (*budget_)-- == 0) return nullptr;
    const uint64_t at = AlignUp(next_, 8);
    if (size > base_ + size_ - at) return nullptr;
    next_ = at + size;
    ++live_;
    return sim::Current().RamPointer(at, size);
  }
  void Release(void* block) override {
    if (block != nullptr) --live_;
  }

  // The next `count` allocations succeed and every later one fails.
  void FailAfter(size_t count) { budget_ = count; }
  size_t LiveBlocks() const { return live_; }
  uint64_t Base() const { return base_; }
  uint64_t Size() const { return size_; }

 private:
  uint64_t base_;
  uint64_t size_;
  uint64_t next_;
  size_t live_ = 0;
  std::optional<size_t> budget_;
};

// Makes `allocator` the one of the owning types for a scope.
class ScopedAllocator {
 public:
  explicit ScopedAllocator(Allocator& allocator) : previous_(CurrentAllocator()) {
    InstallAllocator(allocator);
  }
  ~ScopedAllocator() { InstallAllocator(previous_); }

 private:
  Allocator& previous_;
};

}  // namespace storage_test
