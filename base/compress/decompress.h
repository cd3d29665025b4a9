// The decoder of the UEFI compression format, over byte views. It refuses damaged input with
// EFI_VOLUME_CORRUPTED and never reads or writes outside the views it is given, whatever the
// stream says; every loop is bounded by the input or the output, so no stream makes it hang.
// It allocates nothing: its tables live in the caller's scratch area, so every phase can use it.
#pragma once

#include "base/bytes.h"

namespace compression {

struct StreamInfo {
  UINT32 compressed_size;    // bit-stream bytes after the 8-byte header
  UINT32 uncompressed_size;  // what Decompress writes
};

// The sizes from the header; EFI_VOLUME_CORRUPTED when the header is cut or the stream it
// announces runs past `source`.
Result<StreamInfo> ReadStreamInfo(ByteView source);

// The scratch area that Decompress needs, whatever the stream.
size_t DecompressScratchSize();

// Expands `source` into the first uncompressed_size bytes of `destination`.
// EFI_BUFFER_TOO_SMALL when `destination` or `scratch` is too small; EFI_VOLUME_CORRUPTED when
// the stream is damaged (the destination then holds an undefined prefix).
Result<> Decompress(ByteView source, MutableByteView destination, MutableByteView scratch);

}  // namespace compression
