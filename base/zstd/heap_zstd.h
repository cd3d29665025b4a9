// Unpacks zstd frames where there is a heap: the decoder's workspace comes from the phase's
// allocator for each frame. Debian built the library for an operating system, so each call runs
// in a crypto::CallScope (no interrupt on the stack below it on x64; its stack canary where the
// library reads it).
#pragma once

#include "base/buffer.h"
#include "base/formats/packed_volumes.h"

class HeapZstd final : public ZstdDecoder {
 public:
  Result<size_t> Decode(ByteView frame, MutableByteView out) override;
};

// The frame unpacked into a buffer of the size its header gives. EFI_VOLUME_CORRUPTED for a frame
// that is damaged, does not give its size or gives one above `limit`.
Result<Buffer> UnpackZstdFrame(ByteView frame, size_t limit);
