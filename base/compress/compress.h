// The encoder of the UEFI compression format: LZ77 over an 8192-byte window with matches of 3 to
// 256 bytes, found in a dictionary tree of the window's strings, one step of lazy matching, and
// canonical Huffman codes per block limited to 16 bits. Its memory is fixed (about 190 KB) however
// long the input is.
#pragma once

#include "base/bytes.h"

namespace compression {

// Compresses `source` and returns the full size of the compressed stream, header included. Only
// what fits into `destination` is stored: when the result exceeds destination.size(), the
// caller asks again with a buffer of that size (an empty destination only measures).
// EFI_OUT_OF_RESOURCES when the work tables cannot be allocated.
Result<size_t> Compress(ByteView source, MutableByteView destination);

}  // namespace compression
