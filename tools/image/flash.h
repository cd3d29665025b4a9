// Builds the code flash: the table of packed volumes and their bytes from offset 0 up (the
// layout is in base/formats/packed_volumes.h), erased flash above them, and the security phase at
// the very top, where the processor starts.
#pragma once

#include <string>

#include "base/formats/packed_volumes.h"
#include "tools/image/tool.h"

namespace image {

struct FlashVolume {
  std::string label;  // for messages and the map
  VolumeRole role;
  PackMethod method;
  uint64_t destination;
  Bytes volume;
};

struct CodeFlash {
  Bytes bytes;
  std::string map;  // where each part lies, as text
};

// How a volume or an image is packed: as small as zstd makes it, or larger and quicker to unpack,
// for what the security phase unpacks at every boot. Each after the first is larger and quicker
// than the one before it.
enum class Packing { kSmallest, kQuickToUnpack, kQuickest };

// One zstd frame of `input`, with its size in the frame header and no checksum of its own.
Bytes Compress(ByteView input, const std::string& label, Packing packing = Packing::kSmallest);

// The volumes are packed the quickest way to unpack that fits the flash, at worst as small as they
// go.
CodeFlash BuildCodeFlash(ByteView sec, size_t flash_size, const std::vector<FlashVolume>& volumes);

// Decodes a zstd frame with the host's library, for checking what the build packs.
class HostZstd final : public ZstdDecoder {
 public:
  Result<size_t> Decode(ByteView frame, MutableByteView out) override;
};

}  // namespace image
