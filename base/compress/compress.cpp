#include "base/compress/compress.h"

#include <cstring>

#include "base/allocator.h"
#include "base/buffer.h"
#include "base/compress/stream_format.h"

namespace compression {
namespace {

// The dictionary tree. Node numbers are 16 bits: 0 is none; 1 to 8191 are internal nodes, handed
// out from a free list; 8192 + b is the root of the strings that start with byte b; a window
// position p (8192 to 16383) is the leaf of the string that starts there. Roots and leaves share
// numbers, but a root only ever uses level, child count and position, a leaf only parent and the
// sibling links. The children of node q that continue with byte c hang on the chain that starts
// at next[ChainHead(q, c)]; a chain may hold children of other nodes, which FindChild skips.
constexpr size_t kTextSize = 2 * kWindowSize + kMaxMatch;
constexpr unsigned kNodes = kWindowSize + 256;  // internal nodes and roots
constexpr unsigned kLeaves = 2 * kWindowSize;
constexpr unsigned kChainStride = 16;
constexpr unsigned kLinks = kLeaves + kNodes + 255 * kChainStride;  // links and chain heads
constexpr UINT16 kNone = 0;
// In position[]: the update of this node's position was deferred to the next insertion.
constexpr UINT16 kDeferred = 0x8000;

constexpr size_t kRecordBufferSize = 16384;
constexpr size_t kSmallestRecordBuffer = 4096;
// Room that a group of eight records needs: its flag byte and eight matches of three bytes.
constexpr size_t kRecordGroupRoom = 24;
constexpr UINT8 kFirstRecordFlag = 0x80;

struct Tree {
  UINT8 text[kTextSize];  // positions 8192 to 16383 are the current half of the window
  UINT8 level[kNodes];    // length of the prefix a node stands for; roots 1
  UINT8 child_count[kNodes];
  UINT16 position[kNodes];  // the latest window position that passed through a node
  UINT16 parent[kLeaves];
  UINT16 previous[kLeaves];
  UINT16 next[kLinks];
};

// The work of one Huffman code: the heap and the tree nodes numbered from the symbol count up.
constexpr unsigned kMaxTreeNodes = 2 * kMainSymbols;
struct HuffmanWork {
  UINT32 frequency[kMaxTreeNodes];
  UINT16 left[kMaxTreeNodes];
  UINT16 right[kMaxTreeNodes];
  UINT16 depth[kMaxTreeNodes];
  UINT16 heap[kMainSymbols + 1];  // entries from index 1
  UINT16 leaf_order[kMainSymbols];
};

template <unsigned kSymbols>
struct CodeSet {
  UINT32 frequency[kSymbols];
  UINT8 length[kSymbols];
  UINT16 code[kSymbols];
};

struct Workspace {
  Tree tree;
  HuffmanWork huffman;
  CodeSet<kMainSymbols> main;
  CodeSet<kDistanceSymbols> distances;
  CodeSet<kCodeLengthSymbols> code_lengths;
};

unsigned SignificantBits(UINT32 value) {
  unsigned bits = 0;
  for (; value != 0; value >>= 1) ++bits;
  return bits;
}

class Encoder {
 public:
  Encoder(Workspace& work, MutableByteView records, ByteView source, MutableByteView destination)
      : work_(work), tree_(work.tree), records_(records), source_(source), out_(destination) {}

  // Returns the full size of the stream.
  size_t Run() {
    for (unsigned node = 1; node < kWindowSize - 1; ++node) tree_.next[node] = node + 1;
    for (unsigned root = kWindowSize; root < kNodes; ++root) tree_.level[root] = 1;

    remainder_ = FillWindow(kWindowSize, kWindowSize + kMaxMatch);
    pos_ = kWindowSize;
    match_length_ = 0;
    InsertPosition();
    CutMatchToRemainder();
    while (remainder_ > 0) {
      unsigned last_length = match_length_;
      const unsigned last_position = match_position_;
      AdvancePosition();
      CutMatchToRemainder();
      if (match_length_ > last_length || last_length < kMinMatch) {
        QueueRecord(tree_.text[pos_ - 1], 0);
        continue;
      }
      // The match covers last_length bytes from the previous position on.
      QueueRecord(last_length + kMatchSymbolBias, (pos_ - last_position - 2) & (kWindowSize - 1));
      while (--last_length > 0) AdvancePosition();
      CutMatchToRemainder();
    }
    EmitBlock();
    WriteBits(7, 0);  // completes a partial last byte

    StoreStreamByte(0);
    const StreamHeader header = {static_cast<UINT32>(stream_bytes_),
                                 static_cast<UINT32>(source_.size())};
    const size_t header_room = out_.size() < sizeof(header) ? out_.size() : sizeof(header);
    if (header_room != 0) std::memcpy(out_.data(), &header, header_room);
    return sizeof(StreamHeader) + stream_bytes_;
  }

 private:
  static unsigned ChainHead(unsigned node, unsigned byte) {
    return node + byte * kChainStride + kLeaves;
  }

  size_t FillWindow(size_t at, size_t count) {
    const size_t left = source_.size() - read_;
    if (count > left) count = left;
    if (count != 0) std::memcpy(tree_.text + at, source_.data() + read_, count);
    read_ += count;
    return count;
  }

  void CutMatchToRemainder() {
    if (match_length_ > remainder_) match_length_ = static_cast<unsigned>(remainder_);
  }

  UINT16 FindChild(unsigned node, unsigned byte) {
    tree_.parent[kNone] = static_cast<UINT16>(node);  // stops the walk at the chain's end
    UINT16 child = tree_.next[ChainHead(node, byte)];
    while (tree_.parent[child] != node) child = tree_.next[child];
    return child;
  }

  void AddChild(unsigned node, unsigned byte, unsigned child) {
    const unsigned head = ChainHead(node, byte);
    const UINT16 first = tree_.next[head];
    tree_.next[head] = static_cast<UINT16>(child);
    tree_.next[child] = first;
    tree_.previous[first] = static_cast<UINT16>(child);
    tree_.previous[child] = static_cast<UINT16>(head);
    tree_.parent[child] = static_cast<UINT16>(node);
    ++tree_.child_count[node];
  }

  // `replacement` takes the place of `node` in its sibling chain.
  void ReplaceInChain(unsigned node, unsigned replacement) {
    const UINT16 before = tree_.previous[node];
    tree_.previous[replacement] = before;
    tree_.next[before] = static_cast<UINT16>(replacement);
    const UINT16 after = tree_.next[node];
    tree_.next[replacement] = after;
    tree_.previous[after] = static_cast<UINT16>(replacement);
  }

  void Unlink(unsigned node) {
    const UINT16 before = tree_.previous[node];
    const UINT16 after = tree_.next[node];
    tree_.next[before] = after;
    tree_.previous[after] = before;
  }

  // The string at the current position parts from `old` after the current match length.
  void SplitNode(unsigned old) {
    const unsigned node = free_head_;
    free_head_ = tree_.next[node];
    tree_.child_count[node] = 0;
    ReplaceInChain(old, node);
    tree_.parent[node] = tree_.parent[old];
    tree_.level[node] = static_cast<UINT8>(match_length_);
    tree_.position[node] = static_cast<UINT16>(pos_);
    AddChild(node, tree_.text[match_position_ + match_length_], old);
    AddChild(node, tree_.text[pos_ + match_length_], pos_);
  }

  // A window position as it is stored, or as it was before the last slide of the window.
  unsigned Unwrapped(unsigned position) const {
    return position >= pos_ ? position - kWindowSize : position;
  }

  // Enters the string at the current position and finds the longest match for it.
  void InsertPosition() {
    unsigned node;
    unsigned child;
    if (match_length_ >= 4) {
      // The previous position matched at least 4 bytes, so this one matches at least 3 at the
      // string after the previous match: start from that leaf instead of from the root.
      --match_length_;
      child = (match_position_ + 1) | kWindowSize;
      while (tree_.parent[child] == kNone) child = tree_.next[child];  // a replaced leaf
      node = tree_.parent[child];
      while (tree_.level[node] >= match_length_) {
        child = node;
        node = tree_.parent[node];
      }
      unsigned up = node;
      while (tree_.position[up] & kDeferred) {
        tree_.position[up] = static_cast<UINT16>(pos_);
        up = tree_.parent[up];
      }
      if (up < kWindowSize) tree_.position[up] = static_cast<UINT16>(pos_ | kDeferred);
    } else {
      node = tree_.text[pos_] + kWindowSize;
      const unsigned byte = tree_.text[pos_ + 1];
      child = FindChild(node, byte);
      if (child == kNone) {
        AddChild(node, byte, pos_);
        match_length_ = 1;
        return;
      }
      match_length_ = 2;
    }

    for (;;) {
      unsigned limit;
      if (child >= kWindowSize) {
        limit = kMaxMatch;
        match_position_ = child;
      } else {
        limit = tree_.level[child];
        match_position_ = tree_.position[child] & ~kDeferred;
      }
      match_position_ = Unwrapped(match_position_);
      for (; match_length_ < limit; ++match_length_) {
        if (tree_.text[pos_ + match_length_] != tree_.text[match_position_ + match_length_]) {
          SplitNode(child);
          return;
        }
      }
      if (match_length_ >= kMaxMatch) break;
      tree_.position[child] = static_cast<UINT16>(pos_);
      node = child;
      const unsigned byte = tree_.text[pos_ + match_length_];
      child = FindChild(node, byte);
      if (child == kNone) {
        AddChild(node, byte, pos_);
        return;
      }
      ++match_length_;
    }

    // A full-length match: the new leaf replaces the old one, which points to it.
    ReplaceInChain(child, pos_);
    tree_.parent[pos_] = static_cast<UINT16>(node);
    tree_.parent[child] = kNone;
    tree_.next[child] = static_cast<UINT16>(pos_);
  }

  // Removes the string that leaves the window: the leaf of the current position stands for the
  // string 8192 bytes back.
  void DeletePosition() {
    if (tree_.parent[pos_] == kNone) return;
    Unlink(pos_);
    const unsigned node = tree_.parent[pos_];
    tree_.parent[pos_] = kNone;
    if (node >= kWindowSize || --tree_.child_count[node] > 1) return;

    // The node has one child left and goes; its position moves up to the deferred ancestors.
    const unsigned text_at = Unwrapped(tree_.position[node] & ~kDeferred);
    unsigned latest = text_at;
    unsigned up = tree_.parent[node];
    unsigned stored;
    while ((stored = tree_.position[up]) & kDeferred) {
      stored = Unwrapped(stored & ~kDeferred);
      if (stored > latest) latest = stored;
      tree_.position[up] = static_cast<UINT16>(latest | kWindowSize);
      up = tree_.parent[up];
    }
    if (up < kWindowSize) {
      stored = Unwrapped(stored);
      if (stored > latest) latest = stored;
      tree_.position[up] = static_cast<UINT16>(latest | kWindowSize | kDeferred);
    }

    const unsigned survivor = FindChild(node, tree_.text[text_at + tree_.level[node]]);
    Unlink(survivor);
    ReplaceInChain(node, survivor);
    tree_.parent[survivor] = tree_.parent[node];
    tree_.parent[node] = kNone;
    tree_.next[node] = static_cast<UINT16>(free_head_);
    free_head_ = node;
  }

  void AdvancePosition() {
    --remainder_;
    if (++pos_ == 2 * kWindowSize) {
      std::memmove(tree_.text, tree_.text + kWindowSize, kWindowSize + kMaxMatch);
      remainder_ += FillWindow(kWindowSize + kMaxMatch, kWindowSize);
      pos_ = kWindowSize;
    }
    DeletePosition();
    InsertPosition();
  }

  // Records are grouped by eight behind a flag byte whose bit 7 belongs to the first; a set bit
  // is a match of three bytes (length symbol - 256, then the distance value high byte first).
  void QueueRecord(unsigned symbol, unsigned distance) {
    flag_mask_ >>= 1;
    if (flag_mask_ == 0) {
      flag_mask_ = kFirstRecordFlag;
      if (record_at_ >= records_.size() - kRecordGroupRoom) {
        EmitBlock();
        record_at_ = 0;
      }
      flag_at_ = record_at_;
      records_[record_at_++] = 0;
    }
    records_[record_at_++] = static_cast<UINT8>(symbol);
    ++work_.main.frequency[symbol];
    if (symbol < 256) return;
    records_[flag_at_] |= flag_mask_;
    records_[record_at_++] = static_cast<UINT8>(distance >> 8);
    records_[record_at_++] = static_cast<UINT8>(distance);
    ++work_.distances.frequency[SignificantBits(distance)];
  }

  struct TreeRoot {
    unsigned node;  // a symbol when the code has fewer than two symbols
    UINT32 frequency;
  };

  // Moves heap entry `at` down below every child of a smaller frequency. The right child is
  // taken only when it is strictly smaller, which fixes the code lengths of ties.
  void SiftDown(unsigned at, unsigned heap_size) {
    HuffmanWork& h = work_.huffman;
    const UINT16 entry = h.heap[at];
    for (unsigned child; (child = 2 * at) <= heap_size; at = child) {
      if (child < heap_size && h.frequency[h.heap[child]] > h.frequency[h.heap[child + 1]]) {
        ++child;
      }
      if (h.frequency[entry] <= h.frequency[h.heap[child]]) break;
      h.heap[at] = h.heap[child];
    }
    h.heap[at] = entry;
  }

  // Code lengths limited to 16 bits and canonical codes for `kSymbols` symbols.
  template <unsigned kSymbols>
  TreeRoot BuildHuffmanTree(CodeSet<kSymbols>& set) {
    HuffmanWork& h = work_.huffman;
    unsigned heap_size = 0;
    h.heap[1] = 0;
    for (unsigned symbol = 0; symbol < kSymbols; ++symbol) {
      set.length[symbol] = 0;
      h.frequency[symbol] = set.frequency[symbol];
      if (set.frequency[symbol] != 0) h.heap[++heap_size] = static_cast<UINT16>(symbol);
    }
    if (heap_size < 2) {
      set.code[h.heap[1]] = 0;
      return {h.heap[1], set.frequency[h.heap[1]]};
    }
    for (unsigned at = heap_size / 2; at >= 1; --at) SiftDown(at, heap_size);

    unsigned leaves = 0;
    unsigned node = kSymbols;
    while (heap_size > 1) {
      const UINT16 first = h.heap[1];
      if (first < kSymbols) h.leaf_order[leaves++] = first;
      h.heap[1] = h.heap[heap_size--];
      SiftDown(1, heap_size);
      const UINT16 second = h.heap[1];
      if (second < kSymbols) h.leaf_order[leaves++] = second;
      h.frequency[node] = h.frequency[first] + h.frequency[second];
      h.left[node] = first;
      h.right[node] = second;
      h.heap[1] = static_cast<UINT16>(node);
      SiftDown(1, heap_size);
      ++node;
    }
    const unsigned root = node - 1;

    // Leaves per depth; children are numbered below their parent, so one pass down suffices.
    UINT32 per_depth[kMaxCodeLength + 1] = {};
    h.depth[root] = 0;
    for (unsigned at = root; at >= kSymbols; --at) {
      h.depth[h.left[at]] = h.depth[at] + 1;
      h.depth[h.right[at]] = h.depth[at] + 1;
    }
    for (unsigned i = 0; i < leaves; ++i) {
      const unsigned depth = h.depth[h.leaf_order[i]];
      ++per_depth[depth > kMaxCodeLength ? kMaxCodeLength : depth];
    }
    // Leaves deeper than 16 were counted at 16; move leaves down until the code is complete.
    UINT32 kraft = 0;
    for (unsigned depth = 1; depth <= kMaxCodeLength; ++depth) {
      kraft += per_depth[depth] << (kMaxCodeLength - depth);
    }
    for (; kraft != (1u << kMaxCodeLength); --kraft) {
      --per_depth[kMaxCodeLength];
      for (unsigned depth = kMaxCodeLength - 1; depth >= 1; --depth) {
        if (per_depth[depth] != 0) {
          --per_depth[depth];
          per_depth[depth + 1] += 2;
          break;
        }
      }
    }
    // The rarest symbols, taken from the heap first, get the longest codes.
    unsigned next_leaf = 0;
    for (unsigned depth = kMaxCodeLength; depth >= 1; --depth) {
      for (UINT32 k = per_depth[depth]; k > 0; --k) {
        set.length[h.leaf_order[next_leaf++]] = static_cast<UINT8>(depth);
      }
    }

    UINT32 start[kMaxCodeLength + 2];
    start[1] = 0;
    for (unsigned depth = 1; depth <= kMaxCodeLength; ++depth) {
      start[depth + 1] = (start[depth] + per_depth[depth]) << 1;
    }
    for (unsigned symbol = 0; symbol < kSymbols; ++symbol) {
      if (set.length[symbol] != 0)
        set.code[symbol] = static_cast<UINT16>(start[set.length[symbol]]++);
    }
    return {root, h.frequency[root]};
  }

  template <unsigned kSymbols>
  void WriteCode(const CodeSet<kSymbols>& set, unsigned symbol) {
    WriteBits(set.length[symbol], set.code[symbol]);
  }

  // Lengths of the code-length or distance set; `zero_skip_after` names the index after which a
  // 2-bit count of zero lengths (up to index 5) follows.
  template <unsigned kSymbols>
  void WriteSmallTreeLengths(const UINT8 (&lengths)[kSymbols], unsigned count_bits,
                             unsigned zero_skip_after) {
    unsigned count = kSymbols;
    while (count > 0 && lengths[count - 1] == 0) --count;
    WriteBits(count_bits, count);
    for (unsigned index = 0; index < count;) {
      const unsigned length = lengths[index++];
      if (length < kSmallLengthEscape) {
        WriteBits(kSmallLengthBits, length);
      } else {
        WriteBits(length - 3, (1u << (length - 3)) - 2);  // 7, then length - 7 one bits, a zero
      }
      if (index == zero_skip_after) {
        while (index < 6 && lengths[index] == 0) ++index;
        WriteBits(kZeroSkipBits, index - zero_skip_after);
      }
    }
  }

  // Calls `emit(symbol, extra_bits, extra)` for the code-length symbols of the main lengths.
  template <typename Emit>
  void ForEachMainLengthSymbol(Emit emit) {
    const UINT8* lengths = work_.main.length;
    unsigned count = kMainSymbols;
    while (count > 0 && lengths[count - 1] == 0) --count;
    for (unsigned index = 0; index < count;) {
      const unsigned length = lengths[index++];
      if (length != 0) {
        emit(length + kLengthSymbolBias, 0, 0);
        continue;
      }
      unsigned zeros = 1;
      while (index < count && lengths[index] == 0) {
        ++index;
        ++zeros;
      }
      if (zeros <= 2) {
        for (unsigned k = 0; k < zeros; ++k) emit(0, 0, 0);
      } else if (zeros <= 18) {
        emit(1, kShortZeroRunBits, zeros - kShortZeroRunBase);
      } else if (zeros == 19) {
        emit(0, 0, 0);
        emit(1, kShortZeroRunBits, 15);
      } else {
        emit(2, kLongZeroRunBits, zeros - kLongZeroRunBase);
      }
    }
  }

  void WriteMainLengths() {
    unsigned count = kMainSymbols;
    while (count > 0 && work_.main.length[count - 1] == 0) --count;
    WriteBits(kMainCountBits, count);
    ForEachMainLengthSymbol([&](unsigned symbol, unsigned extra_bits, unsigned extra) {
      WriteCode(work_.code_lengths, symbol);
      WriteBits(extra_bits, extra);
    });
  }

  void EmitBlock() {
    const TreeRoot main = BuildHuffmanTree(work_.main);
    WriteBits(kBlockCountBits, main.frequency);
    if (main.node >= kMainSymbols) {
      auto& code_lengths = work_.code_lengths;
      for (auto& frequency : code_lengths.frequency) frequency = 0;
      ForEachMainLengthSymbol(
          [&](unsigned symbol, unsigned, unsigned) { ++code_lengths.frequency[symbol]; });
      const TreeRoot lengths_root = BuildHuffmanTree(code_lengths);
      if (lengths_root.node >= kCodeLengthSymbols) {
        WriteSmallTreeLengths(code_lengths.length, kCodeLengthCountBits, kZeroSkipAfter);
      } else {
        WriteBits(kCodeLengthCountBits, 0);
        WriteBits(kCodeLengthCountBits, lengths_root.node);
      }
      WriteMainLengths();
    } else {
      WriteBits(kCodeLengthCountBits, 0);
      WriteBits(kCodeLengthCountBits, 0);
      WriteBits(kMainCountBits, 0);
      WriteBits(kMainCountBits, main.node);
    }
    const TreeRoot distance_root = BuildHuffmanTree(work_.distances);
    if (distance_root.node >= kDistanceSymbols) {
      WriteSmallTreeLengths(work_.distances.length, kDistanceCountBits, ~0u);
    } else {
      WriteBits(kDistanceCountBits, 0);
      WriteBits(kDistanceCountBits, distance_root.node);
    }

    size_t at = 0;
    UINT8 flags = 0;
    for (UINT32 record = 0; record < main.frequency; ++record) {
      if (record % 8 == 0) {
        flags = records_[at++];
      } else {
        flags = static_cast<UINT8>(flags << 1);
      }
      if ((flags & kFirstRecordFlag) == 0) {
        WriteCode(work_.main, records_[at++]);
        continue;
      }
      WriteCode(work_.main, records_[at++] + 256u);
      const unsigned distance = (unsigned{records_[at]} << 8) | records_[at + 1];
      at += 2;
      const unsigned bits = SignificantBits(distance);
      WriteCode(work_.distances, bits);
      if (bits > 1) WriteBits(bits - 1, distance & ((1u << (bits - 1)) - 1));
    }
    for (auto& frequency : work_.main.frequency) frequency = 0;
    for (auto& frequency : work_.distances.frequency) frequency = 0;
  }

  // At most 16 bits, most significant first.
  void WriteBits(unsigned count, UINT32 value) {
    for (unsigned bit = count; bit-- > 0;) {
      pending_ = static_cast<UINT8>((pending_ << 1) | ((value >> bit) & 1));
      if (++pending_bits_ == 8) {
        StoreStreamByte(pending_);
        pending_ = 0;
        pending_bits_ = 0;
      }
    }
  }

  // Bytes beyond the destination are counted but not stored.
  void StoreStreamByte(UINT8 byte) {
    const size_t at = sizeof(StreamHeader) + stream_bytes_++;
    if (at < out_.size()) out_[at] = byte;
  }

  Workspace& work_;
  Tree& tree_;
  MutableByteView records_;
  ByteView source_;
  MutableByteView out_;
  size_t read_ = 0;
  size_t remainder_ = 0;
  unsigned pos_ = 0;
  unsigned match_length_ = 0;
  unsigned match_position_ = 0;
  unsigned free_head_ = 1;
  size_t record_at_ = 0;
  size_t flag_at_ = 0;
  UINT8 flag_mask_ = 0;
  UINT8 pending_ = 0;
  unsigned pending_bits_ = 0;
  size_t stream_bytes_ = 0;
};

// A smaller record buffer only makes blocks shorter.
Result<Buffer> AllocateRecordBuffer() {
  for (size_t size = kRecordBufferSize; size >= kSmallestRecordBuffer; size = size / 10 * 9) {
    auto buffer = Buffer::Zeroed(size);
    if (buffer.has_value()) return buffer;
  }
  return Failure(EFI_OUT_OF_RESOURCES);
}

}  // namespace

Result<size_t> Compress(ByteView source, MutableByteView destination) {
  // Both sizes are stored in 32 bits; the stream of an input this long would not fit either.
  if (source.size() > UINT32_MAX / 2) return Failure(EFI_INVALID_PARAMETER);
  auto work = TRY(Owned<Workspace>::Make());
  Buffer records = TRY(AllocateRecordBuffer());
  return Encoder(*work, records.MutableView(), source, destination).Run();
}

}  // namespace compression
