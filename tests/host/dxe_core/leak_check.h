// Fails a test whose objects leave blocks behind: it counts the test allocator's live blocks
// when it is made and again when it goes, after everything made later is gone.
#pragma once

#include <gtest/gtest.h>

#include "tests/host/support/test_allocator.h"

class LeakCheck {
 public:
  LeakCheck() : live_(TheTestAllocator().LiveBlocks()) {}
  ~LeakCheck() { EXPECT_EQ(TheTestAllocator().LiveBlocks(), live_) << "blocks leaked"; }

 private:
  size_t live_;
};
