// The CRC-32 against a bit-at-a-time reference, over every length around the eight-byte steps,
// at every alignment, and continued in pieces.
#include "base/checksum/crc32.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Works out the reflected CRC-32 one bit at a time, as a slow reference for the library's Crc32.
// The test compares the two over pseudo-random bytes, then feeds each range in two pieces, passing
// the first result on as the start of the second.
uint32_t BitwiseCrc32(ByteView bytes) {
  uint32_t crc = ~0u;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32, MatchesTheReferenceAtEveryLengthAlignmentAndSplit) {
  // The longest range, 64 bytes from offset 7, ends at 71 and so fits.
  std::vector<uint8_t> data(64 + 8);
  uint32_t seed = 0x12345678;
  for (uint8_t& byte : data) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length <= 64; ++length) {
      const ByteView bytes(data.data() + offset, length);
      const uint32_t expected = BitwiseCrc32(bytes);
      ASSERT_EQ(Crc32(bytes), expected) << offset << " " << length;
      // Split 0 also covers continuing from an empty first piece.
      for (size_t split = 0; split <= length; split += 3) {
        ASSERT_EQ(Crc32(bytes.subspan(split), Crc32(bytes.first(split))), expected)
            << offset << " " << length << " " << split;
      }
    }
  }
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The standard check value for these nine digits catches an error that the reference might
  // share.
  EXPECT_EQ(Crc32(ByteView(check, sizeof(check))), 0xCBF43926u);
}

}  // namespace
