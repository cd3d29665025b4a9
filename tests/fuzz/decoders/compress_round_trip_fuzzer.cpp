// The fuzzer's bytes are any input: what the encoder makes of it must expand to it again.
#include <cstdlib>
#include <vector>

#include "base/compress/compress.h"
#include "base/compress/decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  auto needed = compression::Compress(input, {});
  if (!needed.has_value()) std::abort();
  std::vector<uint8_t> stream(*needed);
  if (compression::Compress(input, stream) != *needed) std::abort();
  std::vector<uint8_t> output(size);
  std::vector<uint8_t> scratch(compression::DecompressScratchSize());
  if (!compression::Decompress(stream, output, scratch).has_value()) std::abort();
  if (!std::equal(output.begin(), output.end(), data)) std::abort();
  return 0;
}
