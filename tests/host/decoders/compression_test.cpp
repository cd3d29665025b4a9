// The UEFI compression format: what the encoder writes the decoder restores, the encoder never
// writes past its destination, and the decoder refuses damaged streams without reading or writing
// outside its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/compress/compress.h"
#include "base/compress/decompress.h"
#include "base/compress/decompress_service.h"
#include "tests/host/support/test_allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compressed(const Bytes& input) {
  auto size = compression::Compress(input, {});
  EXPECT_TRUE(size.has_value());
  Bytes output(*size);
  auto again = compression::Compress(input, output);
  EXPECT_EQ(again.value_or(0), output.size());
  return output;
}

Result<Bytes> Expanded(const Bytes& stream) {
  auto info = TRY(compression::ReadStreamInfo(stream));
  Bytes output(info.uncompressed_size);
  Bytes scratch(compression::DecompressScratchSize());
  TRY(compression::Decompress(stream, output, scratch));
  return output;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Random text built mostly from copies of what came before, at every distance the window holds,
// so that the dictionary tree sees long matches, full-length matches and window slides.
Bytes RepetitiveBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    if (bytes.size() < 16 || random() % 4 == 0) {
      bytes.push_back(static_cast<uint8_t>('a' + random() % 6));
      continue;
    }
    const size_t distance = 1 + random() % std::min<size_t>(bytes.size(), 8300);
    const size_t length = 1 + random() % 300;
    for (size_t i = 0; i < length && bytes.size() < size; ++i) {
      bytes.push_back(bytes[bytes.size() - distance]);
    }
  }
  return bytes;
}

struct RoundTripCase {
  const char* name;
  Bytes input;
};

std::vector<RoundTripCase> RoundTripCases() {
  Bytes all_values;
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) all_values.push_back(static_cast<uint8_t>(value));
  }
  Bytes period_of_window;  // repeats exactly at the window's edge and just beyond it
  const Bytes unit = RandomBytes(8193, 7);
  for (int round = 0; round < 5; ++round) {
    period_of_window.insert(period_of_window.end(), unit.begin(), unit.end());
  }
  const char text[] = "The quick brown fox jumps over the lazy dog. The quick brown fox again. ";
  Bytes prose;
  for (int round = 0; round < 400; ++round)
    prose.insert(prose.end(), text, text + sizeof(text) - 1);
  return {
      {"one byte", {0x42}},
      {"two bytes", {0, 0}},
      {"a thousand equal bytes", Bytes(1000, 'z')},
      {"every byte value", all_values},
      {"prose", prose},
      {"random", RandomBytes(70000, 1)},
      {"repetitive", RepetitiveBytes(300000, 2)},
      {"period of the window", period_of_window},
      {"long run", Bytes(100000, 0)},
  };
}

TEST(Compression, WhatTheEncoderWritesTheDecoderRestores) {
  for (const auto& test : RoundTripCases()) {
    const Bytes stream = Compressed(test.input);
    auto info = compression::ReadStreamInfo(stream);
    ASSERT_TRUE(info.has_value()) << test.name;
    EXPECT_EQ(info->compressed_size + 8u, stream.size()) << test.name;
    EXPECT_EQ(info->uncompressed_size, test.input.size()) << test.name;
    EXPECT_EQ(stream.back(), 0) << test.name << ": the stream ends with a zero byte";
    auto restored = Expanded(stream);
    ASSERT_TRUE(restored.has_value()) << test.name;
    EXPECT_TRUE(*restored == test.input) << test.name;
  }
}

TEST(Compression, RepeatsAreFoundAcrossTheWholeWindow) {
  const Bytes repetitive = RepetitiveBytes(300000, 3);
  EXPECT_LT(Compressed(repetitive).size(), repetitive.size() / 8);
  // A thousand equal bytes are one block of five records: a literal, three matches of 256 bytes
  // and one of 231.
  const Bytes run = Compressed(Bytes(1000, 'z'));
  EXPECT_LT(run.size(), 40u);
  EXPECT_EQ(run[8], 0);
  EXPECT_EQ(run[9], 5);
  // Beyond the window nothing can be found: the second copy of 9000 random bytes costs as much.
  Bytes twice = RandomBytes(9000, 4);
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_GT(Compressed(twice).size(), 17000u);
}

TEST(Compression, AnEmptyInputIsOneBlockWithoutRecords) {
  const Bytes stream = Compressed({});
  // Record count, the empty code-length set, the main set of one symbol, the empty distance set,
  // 7 bits to complete the byte, then the zero byte: eight zero bytes of stream.
  const Bytes expected = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(stream, expected);
  auto restored = Expanded(stream);
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(restored->empty());
}

TEST(Compression, NeverStoresPastTheDestinationAndAlwaysReportsTheFullSize) {
  const Bytes input = RepetitiveBytes(5000, 5);
  const Bytes full = Compressed(input);
  for (size_t room : {size_t{0}, size_t{3}, size_t{8}, full.size() / 2, full.size() - 1}) {
    Bytes destination(room + 16, 0xA5);
    auto size = compression::Compress(input, MutableByteView(destination.data(), room));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, full.size()) << "room " << room;
    EXPECT_TRUE(std::equal(destination.begin(), destination.begin() + room, full.begin()))
        << "room " << room;
    for (size_t i = room; i < destination.size(); ++i) {
      ASSERT_EQ(destination[i], 0xA5) << "room " << room << ", byte " << i;
    }
  }
}

TEST(Compression, RunningOutOfMemoryFailsCleanly) {
  const Bytes input = RepetitiveBytes(3000, 6);
  const size_t before = TheTestAllocator().LiveBlocks();
  ForEachAllocationFailure([&] { return compression::Compress(input, {}); },
                           [&](const Result<size_t>& outcome, bool starved) {
                             if (starved) {
                               EXPECT_EQ(outcome.error(), EFI_OUT_OF_RESOURCES);
                             } else {
                               EXPECT_TRUE(outcome.has_value());
                             }
                           });
  EXPECT_EQ(TheTestAllocator().LiveBlocks(), before);
}

// Writes a stream bit by bit, most significant first, for streams the encoder would never write.
class StreamWriter {
 public:
  StreamWriter& Bits(unsigned count, uint32_t value) {
    for (unsigned bit = count; bit-- > 0;) {
      if (bits_ % 8 == 0) body_.push_back(0);
      if ((value >> bit) & 1) body_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  // One block whose code sets each hold one symbol that takes no bits.
  StreamWriter& SingleSymbolBlock(uint16_t records, uint16_t main_symbol, uint8_t distance) {
    return Bits(16, records)
        .Bits(5, 0)
        .Bits(5, 0)
        .Bits(9, 0)
        .Bits(9, main_symbol)
        .Bits(4, 0)
        .Bits(4, distance);
  }
  Bytes Stream(uint32_t uncompressed_size) const {
    Bytes stream(8);
    const uint32_t compressed = static_cast<uint32_t>(body_.size());
    std::memcpy(stream.data(), &compressed, 4);
    std::memcpy(stream.data() + 4, &uncompressed_size, 4);
    stream.insert(stream.end(), body_.begin(), body_.end());
    return stream;
  }

 private:
  Bytes body_;
  size_t bits_ = 0;
};

TEST(Decompression, HandMadeStreamsAreDecodedOrRefused) {
  struct Case {
    const char* name;
    Bytes stream;
    bool valid;
  };
  // Three records of the literal 'x'.
  const Bytes literals = StreamWriter().SingleSymbolBlock(3, 'x', 0).Stream(3);
  // A literal, then a match of length 4 at distance 1 (distance value 0).
  const Bytes match =
      StreamWriter().SingleSymbolBlock(1, 'y', 0).SingleSymbolBlock(1, 4 + 253, 0).Stream(5);
  const Case cases[] = {
      {"literals", literals, true},
      {"a match that repeats the literal", match, true},
      {"a match before any byte", StreamWriter().SingleSymbolBlock(1, 3 + 253, 0).Stream(3), false},
      {"a match past the announced size",
       StreamWriter().SingleSymbolBlock(1, 'y', 0).SingleSymbolBlock(1, 4 + 253, 0).Stream(4),
       false},
      {"a distance further back than the output",
       StreamWriter().SingleSymbolBlock(2, 'y', 0).SingleSymbolBlock(1, 3 + 253, 2).Stream(5),
       false},
      {"a main symbol beyond the alphabet", StreamWriter().SingleSymbolBlock(1, 510, 0).Stream(1),
       false},
      {"a distance symbol beyond the alphabet",
       StreamWriter().SingleSymbolBlock(1, 'y', 0).SingleSymbolBlock(1, 3 + 253, 14).Stream(4),
       false},
      {"blocks without records until the stream ends",
       StreamWriter().SingleSymbolBlock(0, 0, 0).SingleSymbolBlock(0, 0, 0).Stream(1), false},
      // A code-length set of two lengths of 1 and one of 2 assigns more codes than exist.
      {"an over-full code",
       StreamWriter().Bits(16, 1).Bits(5, 3).Bits(3, 1).Bits(3, 1).Bits(3, 2).Bits(2, 0).Stream(1),
       false},
      // One length of 1 leaves half the codes unassigned.
      {"an incomplete code", StreamWriter().Bits(16, 1).Bits(5, 1).Bits(3, 1).Stream(1), false},
      {"a stream that ends inside a block", StreamWriter().Bits(16, 1).Bits(5, 0).Stream(1), false},
  };
  for (const auto& test : cases) {
    auto restored = Expanded(test.stream);
    EXPECT_EQ(restored.has_value(), test.valid) << test.name;
    if (!test.valid && !restored.has_value()) {
      EXPECT_EQ(restored.error(), EFI_VOLUME_CORRUPTED) << test.name;
    }
  }
  EXPECT_EQ(Expanded(literals).value_or(Bytes{}), (Bytes{'x', 'x', 'x'}));
  EXPECT_EQ(Expanded(match).value_or(Bytes{}), (Bytes{'y', 'y', 'y', 'y', 'y'}));
}

TEST(Decompression, EveryCutAndEveryFlippedBitStaysInsideTheBuffers) {
  const Bytes input = RepetitiveBytes(2000, 8);
  const Bytes stream = Compressed(input);
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    EXPECT_FALSE(Expanded(Bytes(stream.begin(), stream.begin() + cut)).has_value()) << cut;
  }
  // A flipped bit may still give some output; the sanitizers judge that nothing ran outside.
  for (size_t bit = size_t{8} * 8; bit < stream.size() * 8; ++bit) {
    Bytes damaged = stream;
    damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    (void)Expanded(damaged);
  }
}

TEST(Decompression, SmallBuffersAreRefused) {
  const Bytes stream = Compressed(Bytes(100, 'q'));
  Bytes output(99);
  Bytes scratch(compression::DecompressScratchSize());
  EXPECT_EQ(compression::Decompress(stream, output, scratch).error(), EFI_BUFFER_TOO_SMALL);
  output.resize(100);
  scratch.resize(scratch.size() - 1);
  EXPECT_EQ(compression::Decompress(stream, output, scratch).error(), EFI_BUFFER_TOO_SMALL);
}

TEST(DecompressProtocol, GetInfoThenDecompressThroughTheTable) {
  compression::DecompressService service;
  EFI_DECOMPRESS_PROTOCOL* protocol = service.Interface();
  const Bytes input = RepetitiveBytes(4000, 9);
  Bytes stream = Compressed(input);
  const auto size = static_cast<UINT32>(stream.size());

  UINT32 destination_size = 0;
  UINT32 scratch_size = 0;
  ASSERT_EQ(protocol->GetInfo(protocol, stream.data(), size, &destination_size, &scratch_size),
            EFI_SUCCESS);
  EXPECT_EQ(destination_size, input.size());
  Bytes output(destination_size);
  Bytes scratch(scratch_size);
  ASSERT_EQ(protocol->Decompress(protocol, stream.data(), size, output.data(), destination_size,
                                 scratch.data(), scratch_size),
            EFI_SUCCESS);
  EXPECT_EQ(output, input);

  // A caller's sizes are checked, not trusted.
  EXPECT_EQ(protocol->Decompress(protocol, stream.data(), size, output.data(), destination_size - 1,
                                 scratch.data(), scratch_size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->Decompress(protocol, stream.data(), size - 1, output.data(), destination_size,
                                 scratch.data(), scratch_size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->GetInfo(protocol, stream.data(), 7, &destination_size, &scratch_size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->GetInfo(protocol, stream.data(), size, nullptr, &scratch_size),
            EFI_INVALID_PARAMETER);
  char text[] = "this is a plain text file, not a compressed one";
  EXPECT_EQ(protocol->GetInfo(protocol, text, sizeof(text), &destination_size, &scratch_size),
            EFI_INVALID_PARAMETER);
}

}  // namespace
