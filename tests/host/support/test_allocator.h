// The host tests' allocator: the C heap, with a count of live blocks and failure on demand, so a
// test can fail the n-th allocation of an operation and check that nothing leaked or broke.
#pragma once

#include <cstddef>
#include <optional>

#include "base/allocator.h"

class TestAllocator final : public Allocator {
 public:
  void* Allocate(size_t size) override;
  void Release(void* block) override;

  // The next `count` allocations succeed, every later one fails, until Reset().
  void FailAfter(size_t count) { budget_ = count; }
  void Reset() { budget_.reset(); }
  size_t LiveBlocks() const { return live_; }
  size_t Allocations() const { return allocations_; }

 private:
  std::optional<size_t> budget_;
  size_t live_ = 0;
  size_t allocations_ = 0;
};

// The allocator installed for every host test.
TestAllocator& TheTestAllocator();

// Runs `operation` with the first, second, third ... allocation failing in turn until it gets
// through without a failure; `check` sees each attempt's outcome. The loop in place of
// hand-picked out-of-memory cases.
template <typename Operation, typename Check>
void ForEachAllocationFailure(Operation operation, Check check) {
  for (size_t budget = 0;; ++budget) {
    TheTestAllocator().FailAfter(budget);
    const size_t before = TheTestAllocator().Allocations();
    auto outcome = operation();
    const bool starved = TheTestAllocator().Allocations() - before > budget;
    TheTestAllocator().Reset();
    check(outcome, starved);
    if (!starved) break;
  }
}
