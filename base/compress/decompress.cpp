#include "base/compress/decompress.h"

#include <new>

#include "base/compress/stream_format.h"

namespace compression {
namespace {

// Reads the bit stream most significant bit first. Bits past the end read as zeros so that a
// table lookup may look ahead; consuming them marks the stream as overrun, which the decoder
// checks at every block and at the end.
class BitReader {
 public:
  explicit BitReader(ByteView bytes) : bytes_(bytes), total_bits_(uint64_t{bytes.size()} * 8) {}

  // The next `count` bits (at most 16) without consuming them.
  UINT32 Peek(unsigned count) const {
    const size_t byte = static_cast<size_t>(position_ >> 3);
    const unsigned shift = static_cast<unsigned>(position_ & 7);
    const UINT32 window = (ByteAt(byte) << 16) | (ByteAt(byte + 1) << 8) | ByteAt(byte + 2);
    return (window >> (24 - shift - count)) & ((1u << count) - 1);
  }

  void Skip(unsigned count) { position_ += count; }

  UINT32 Read(unsigned count) {
    const UINT32 value = count == 0 ? 0 : Peek(count);
    Skip(count);
    return value;
  }

  bool Overrun() const { return position_ > total_bits_; }

 private:
  UINT32 ByteAt(size_t index) const { return index < bytes_.size() ? bytes_[index] : 0; }

  ByteView bytes_;
  uint64_t total_bits_;
  uint64_t position_ = 0;
};

// A canonical Huffman code: codes of each length are consecutive, in symbol order. Short codes
// are found in one look-up; longer ones by comparing with the first code of each length.
template <unsigned kSymbols, unsigned kFastBits>
class HuffmanDecoder {
 public:
  // One symbol that takes no bits, as a set with a count of zero announces it.
  Result<> SetSingle(UINT32 symbol) {
    if (symbol >= kSymbols) return Failure(EFI_VOLUME_CORRUPTED);
    single_ = true;
    single_symbol_ = static_cast<UINT16>(symbol);
    return {};
  }

  // Lengths of 0 mean unused. The code must be complete: a stream that leaves code words
  // unassigned, or assigns too many, is damaged.
  Result<> Build(const UINT8 (&lengths)[kSymbols]) {
    single_ = false;
    UINT32 counts[kMaxCodeLength + 1] = {};
    for (UINT8 length : lengths) {
      if (length > kMaxCodeLength) return Failure(EFI_VOLUME_CORRUPTED);
      ++counts[length];
    }
    counts[0] = 0;
    UINT32 code = 0;
    UINT32 index = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      first_code_[length] = code;
      first_index_[length] = static_cast<UINT16>(index);
      count_[length] = static_cast<UINT16>(counts[length]);
      index += counts[length];
      code = (code + counts[length]) << 1;
    }
    if (code != (1u << (kMaxCodeLength + 1))) return Failure(EFI_VOLUME_CORRUPTED);

    for (auto& entry : fast_) entry = 0;
    UINT32 next_index[kMaxCodeLength + 1];
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      next_index[length] = first_index_[length];
    }
    for (unsigned symbol = 0; symbol < kSymbols; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      const UINT32 rank = next_index[length]++;
      symbols_[rank] = static_cast<UINT16>(symbol);
      if (length > kFastBits) continue;
      const UINT32 symbol_code = first_code_[length] + (rank - first_index_[length]);
      const unsigned spread = kFastBits - length;
      const UINT16 entry = static_cast<UINT16>((length << kEntryLengthShift) | symbol);
      for (UINT32 fill = 0; fill < (1u << spread); ++fill) {
        fast_[(symbol_code << spread) | fill] = entry;
      }
    }
    return {};
  }

  // A complete code decodes every bit pattern, so this always yields a symbol; past the end of
  // the stream the reader reports the overrun.
  UINT32 Decode(BitReader& bits) const {
    if (single_) return single_symbol_;
    const UINT32 ahead = bits.Peek(kMaxCodeLength);
    const UINT16 entry = fast_[ahead >> (kMaxCodeLength - kFastBits)];
    if (entry != 0) {
      bits.Skip(entry >> kEntryLengthShift);
      return entry & kEntrySymbolMask;
    }
    for (unsigned length = kFastBits + 1; length <= kMaxCodeLength; ++length) {
      const UINT32 code = ahead >> (kMaxCodeLength - length);
      const UINT32 offset = code - first_code_[length];
      if (offset < count_[length]) {
        bits.Skip(length);
        return symbols_[first_index_[length] + offset];
      }
    }
    return symbols_[0];  // not reached for a complete code
  }

 private:
  static constexpr unsigned kEntryLengthShift = 10;
  static constexpr UINT16 kEntrySymbolMask = (1u << kEntryLengthShift) - 1;
  static_assert(kSymbols <= kEntrySymbolMask && kFastBits < kMaxCodeLength);

  bool single_ = true;
  UINT16 single_symbol_ = 0;
  UINT32 first_code_[kMaxCodeLength + 1] = {};
  UINT16 first_index_[kMaxCodeLength + 1] = {};
  UINT16 count_[kMaxCodeLength + 1] = {};
  UINT16 symbols_[kSymbols] = {};
  UINT16 fast_[1u << kFastBits] = {};
};

// The decoder's tables, placed in the caller's scratch area.
struct DecoderTables {
  HuffmanDecoder<kCodeLengthSymbols, 8> code_lengths;
  HuffmanDecoder<kMainSymbols, 11> main;
  HuffmanDecoder<kDistanceSymbols, 8> distances;
  UINT8 small_lengths[kCodeLengthSymbols];
  UINT8 main_lengths[kMainSymbols];
};

constexpr unsigned kNoZeroSkip = ~0u;

// The lengths of the code-length set or of the distance set (`lengths` holds `kCount` entries).
template <unsigned kCount, unsigned kFastBits>
Result<> ReadSmallSet(BitReader& bits, unsigned count_bits, unsigned zero_skip_after,
                      UINT8 (&lengths)[kCount], HuffmanDecoder<kCount, kFastBits>& decoder) {
  const UINT32 count = bits.Read(count_bits);
  if (count == 0) return decoder.SetSingle(bits.Read(count_bits));
  if (count > kCount) return Failure(EFI_VOLUME_CORRUPTED);
  for (auto& length : lengths) length = 0;
  for (unsigned index = 0; index < count;) {
    UINT32 length = bits.Read(kSmallLengthBits);
    if (length == kSmallLengthEscape) {
      while (bits.Read(1) == 1) {
        if (++length > kMaxCodeLength) return Failure(EFI_VOLUME_CORRUPTED);
      }
    }
    lengths[index++] = static_cast<UINT8>(length);
    if (index == zero_skip_after) {
      const UINT32 zeros = bits.Read(kZeroSkipBits);
      if (index + zeros > kCount) return Failure(EFI_VOLUME_CORRUPTED);
      index += zeros;  // those lengths are already zero
    }
  }
  return decoder.Build(lengths);
}

// The lengths of the main set, each coded with the code-length set.
Result<> ReadMainSet(BitReader& bits, DecoderTables& tables) {
  const UINT32 count = bits.Read(kMainCountBits);
  if (count == 0) return tables.main.SetSingle(bits.Read(kMainCountBits));
  if (count > kMainSymbols) return Failure(EFI_VOLUME_CORRUPTED);
  auto& lengths = tables.main_lengths;
  for (auto& length : lengths) length = 0;
  for (unsigned index = 0; index < count;) {
    const UINT32 symbol = tables.code_lengths.Decode(bits);
    if (symbol >= kLengthSymbolBias + 1) {
      lengths[index++] = static_cast<UINT8>(symbol - kLengthSymbolBias);
      continue;
    }
    UINT32 zeros = 1;
    if (symbol == 1) zeros = bits.Read(kShortZeroRunBits) + kShortZeroRunBase;
    if (symbol == 2) zeros = bits.Read(kLongZeroRunBits) + kLongZeroRunBase;
    if (index + zeros > count) return Failure(EFI_VOLUME_CORRUPTED);
    index += zeros;
  }
  return tables.main.Build(lengths);
}

Result<UINT32> ReadBlockHeader(BitReader& bits, DecoderTables& tables) {
  if (bits.Overrun()) return Failure(EFI_VOLUME_CORRUPTED);
  const UINT32 records = bits.Read(kBlockCountBits);
  TRY(ReadSmallSet(bits, kCodeLengthCountBits, kZeroSkipAfter, tables.small_lengths,
                   tables.code_lengths));
  TRY(ReadMainSet(bits, tables));
  UINT8 distance_lengths[kDistanceSymbols];
  TRY(ReadSmallSet(bits, kDistanceCountBits, kNoZeroSkip, distance_lengths, tables.distances));
  return records;
}

}  // namespace

Result<StreamInfo> ReadStreamInfo(ByteView source) {
  ByteReader reader(source);
  const auto header = TRY(reader.Read<StreamHeader>());
  if (header.CompressedSize > reader.Remaining()) return Failure(EFI_VOLUME_CORRUPTED);
  return StreamInfo{header.CompressedSize, header.UncompressedSize};
}

size_t DecompressScratchSize() { return sizeof(DecoderTables) + alignof(DecoderTables); }

Result<> Decompress(ByteView source, MutableByteView destination, MutableByteView scratch) {
  const StreamInfo info = TRY(ReadStreamInfo(source));
  if (destination.size() < info.uncompressed_size || scratch.size() < DecompressScratchSize()) {
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  const size_t padding =
      PaddingTo(reinterpret_cast<uintptr_t>(scratch.data()), alignof(DecoderTables));
  auto& tables = *new (scratch.data() + padding) DecoderTables;

  BitReader bits(source.subspan(sizeof(StreamHeader), info.compressed_size));
  UINT8* const out = destination.data();
  const size_t size = info.uncompressed_size;
  size_t written = 0;
  UINT32 records_left = 0;
  while (written < size) {
    while (records_left == 0) records_left = TRY(ReadBlockHeader(bits, tables));
    --records_left;
    const UINT32 symbol = tables.main.Decode(bits);
    if (symbol < 256) {
      out[written++] = static_cast<UINT8>(symbol);
      continue;
    }
    const size_t length = symbol - kMatchSymbolBias;
    const UINT32 distance_bits = tables.distances.Decode(bits);
    size_t distance = distance_bits;
    if (distance_bits > 1) {
      distance = (size_t{1} << (distance_bits - 1)) | bits.Read(distance_bits - 1);
    }
    // The stored value is the distance minus one.
    if (distance >= written || length > size - written) return Failure(EFI_VOLUME_CORRUPTED);
    const UINT8* from = out + written - distance - 1;
    for (size_t i = 0; i < length; ++i) out[written + i] = from[i];  // may overlap forwards
    written += length;
  }
  if (bits.Overrun()) return Failure(EFI_VOLUME_CORRUPTED);
  return {};
}

}  // namespace compression
