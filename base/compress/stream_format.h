// The UEFI compression format, shared by the encoder and the decoder: an 8-byte header (the
// compressed size, then the uncompressed size, little-endian) and a bit stream, most significant
// bit first, of blocks. A block holds a record count, three canonical Huffman code sets (the
// code-length set, the main set of literals and match lengths, the distance set) and its records.
#pragma once

#include "uefi/base_types.h"

namespace compression {

struct [[gnu::packed]] StreamHeader {
  UINT32 CompressedSize;    // bytes of bit stream after the header
  UINT32 UncompressedSize;  // bytes it expands to
};
static_assert(sizeof(StreamHeader) == 8);

inline constexpr unsigned kWindowBits = 13;
inline constexpr unsigned kWindowSize = 1u << kWindowBits;  // distances 1 to 8192
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 256;

// The main alphabet: bytes 0-255, then match lengths 3-256 as length + kMatchSymbolBias.
inline constexpr unsigned kMainSymbols = 256 + kMaxMatch - kMinMatch + 1;  // 510
inline constexpr unsigned kMatchSymbolBias = 256 - kMinMatch;              // 253
inline constexpr unsigned kMainCountBits = 9;

// The distance alphabet: the number of significant bits of distance - 1 (0 to 13).
inline constexpr unsigned kDistanceSymbols = kWindowBits + 1;  // 14
inline constexpr unsigned kDistanceCountBits = 4;

// The code-length alphabet: 0 one zero length, 1 a run of 3-18 zeros (4 more bits), 2 a run of
// 20 or more (9 more bits), 3-18 the lengths 1-16.
inline constexpr unsigned kCodeLengthSymbols = 19;
inline constexpr unsigned kCodeLengthCountBits = 5;
inline constexpr unsigned kShortZeroRunBits = 4;
inline constexpr unsigned kShortZeroRunBase = 3;
inline constexpr unsigned kLongZeroRunBits = 9;
inline constexpr unsigned kLongZeroRunBase = 20;
inline constexpr unsigned kLengthSymbolBias = 2;

// Lengths of the code-length and distance sets: 3 bits up to 6, above that 7 and a unary tail of
// one bits closed by a zero. In the code-length set a 2-bit count of zero lengths follows the
// third length.
inline constexpr unsigned kSmallLengthBits = 3;
inline constexpr unsigned kSmallLengthEscape = 7;
inline constexpr unsigned kZeroSkipAfter = 3;
inline constexpr unsigned kZeroSkipBits = 2;

inline constexpr unsigned kMaxCodeLength = 16;
inline constexpr unsigned kBlockCountBits = 16;

}  // namespace compression
