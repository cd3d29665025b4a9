#include "tests/host/support/test_allocator.h"

#include <cstdlib>

void* TestAllocator::Allocate(size_t size) {
  ++allocations_;
  if (budget_.has_value()) {
    if (*budget_ == 0) return nullptr;
    --*budget_;
  }
  void* block = std::aligned_alloc(8, (size + 7) & ~size_t{7});
  if (block != nullptr) ++live_;
  return block;
}

void TestAllocator::Release(void* block) {
  if (block == nullptr) return;
  --live_;
  std::free(block);
}

TestAllocator& TheTestAllocator() {
  static TestAllocator allocator;
  return allocator;
}

namespace {
// Installed before any test runs.
const bool g_installed = [] {
  InstallAllocator(TheTestAllocator());
  return true;
}();
}  // namespace
