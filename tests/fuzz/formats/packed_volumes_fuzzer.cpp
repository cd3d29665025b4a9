// Any bytes as a code flash: read the table and unpack each volume that fits a fuzzer's memory.
#include <vector>

#include "base/formats/packed_volumes.h"

namespace {

// Copies the frame as it stands, as far as it fits.
struct CopyingZstd final : ZstdDecoder {
  Result<size_t> Decode(ByteView frame, MutableByteView out) override {
    const size_t size = frame.size() < out.size() ? frame.size() : out.size();
    for (size_t i = 0; i < size; ++i) out[i] = frame[i];
    return size;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView flash{data, size};
  const auto table = PackedVolumes::Parse(flash);
  if (!table) return 0;
  CopyingZstd zstd;
  for (uint32_t index = 0; index < table->Count(); ++index) {
    const PackedVolume& volume = (*table)[index];
    if (volume.UnpackedSize > (1u << 20)) continue;
    std::vector<uint8_t> unpacked(volume.UnpackedSize);
    (void)UnpackVolume(flash, volume, unpacked, zstd);
  }
  return 0;
}
