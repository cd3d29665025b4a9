// Pool buffers: reallocation keeps what it must, a failure loses nothing, and the owning types
// draw on the pool once the library has started.
#include "base/pool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/wide_string.h"
#include "tests/host/hii/fake_firmware.h"
#include "tests/host/support/test_allocator.h"

namespace {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { firmware_.StartLibrary(); }
  FakeFirmware firmware_;
};

TEST_F(PoolTest, ReallocKeepsTheCommonBytesAndZeroesTheRest) {
  const uint8_t four[] = {1, 2, 3, 4};
  void* grown = PoolRealloc(4, 8, PoolAllocCopy(4, four));
  ASSERT_NE(grown, nullptr);
  const uint8_t expected_grown[] = {1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(grown, expected_grown, 8), 0);

  void* shrunk = PoolRealloc(8, 4, grown);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(std::memcmp(shrunk, four, 4), 0);
  EXPECT_EQ(firmware_.LivePoolBuffers(), 1u);
  PoolFree(shrunk);

  void* fresh = PoolRealloc(0, 3, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::memcmp(fresh, "\0\0\0", 3), 0);
  PoolFree(fresh);
}

TEST_F(PoolTest, AFailedReallocKeepsTheOldBuffer) {
  const uint8_t four[] = {9, 8, 7, 6};
  void* old = PoolAllocCopy(4, four);
  TheTestAllocator().FailAfter(0);
  EXPECT_EQ(PoolRealloc(4, 64, old), nullptr);
  EXPECT_EQ(PoolAllocZeroed(4), nullptr);
  EXPECT_EQ(PoolAllocCopy(4, four), nullptr);
  TheTestAllocator().Reset();
  ASSERT_TRUE(firmware_.IsPoolBuffer(old));
  EXPECT_EQ(std::memcmp(old, four, 4), 0);
  PoolFree(old);
}

TEST_F(PoolTest, OwningTypesHandOutPoolMemory) {
  auto text = WideString::From(u"pool");
  ASSERT_TRUE(text.has_value());
  CHAR16* released = *text->Release();
  EXPECT_TRUE(firmware_.IsPoolBuffer(released));
  auto owner = Pooled<CHAR16>::Adopt(released);
  EXPECT_EQ(WideView(owner.get()), u"pool");
}

}  // namespace
