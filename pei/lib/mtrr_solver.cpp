// Planning variable MTRRs. The address space is walked from 0: whole aligned blocks of one type
// cost one MTRR each (none when they have the default type). Where types interleave, a group of
// ranges whose types may overlap is turned into a graph of aligned blocks, the cost of covering
// each aligned span is weighed (an MTRR of the span's weakest type with the stronger types
// painted over it), and the cheapest path through the group gives the MTRRs.
#include "pei/lib/mtrr_solver.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pei/lib/mtrr.h"

namespace pei {

CacheRangeList::CacheRangeList(uint64_t top, uint32_t type) {
  ranges_[0] = {0, top, type};
  count_ = 1;
}

size_t CacheRangeList::IndexOf(uint64_t address) const {
  size_t index = 0;
  while (index + 1 < count_ && ranges_[index].base + ranges_[index].length <= address) ++index;
  return index;
}

Result<> CacheRangeList::Paint(uint64_t base, uint64_t length, uint32_t type) {
  const uint64_t top = ranges_[count_ - 1].base + ranges_[count_ - 1].length;
  if (base >= top || length == 0) return {};
  const uint64_t end = length > top - base ? top : base + length;
  size_t first = IndexOf(base);
  size_t last = IndexOf(end - 1);
  if (first == last && ranges_[first].type == type) return Failure(EFI_ALREADY_STARTED);

  // A neighbour of the same type, or a part of the first or last range with it, joins the span.
  uint64_t start = base, stop = end;
  if (ranges_[first].type == type) start = ranges_[first].base;
  if (ranges_[last].type == type) stop = ranges_[last].base + ranges_[last].length;
  if (start == ranges_[first].base && first > 0 && ranges_[first - 1].type == type) {
    start = ranges_[--first].base;
  }
  const uint64_t last_end = ranges_[last].base + ranges_[last].length;
  if (stop == last_end && last + 1 < count_ && ranges_[last + 1].type == type) {
    ++last;
    stop = ranges_[last].base + ranges_[last].length;
  }

  CacheRange replacement[3];
  size_t count = 0;
  if (start > ranges_[first].base) {
    replacement[count++] = {ranges_[first].base, start - ranges_[first].base, ranges_[first].type};
  }
  replacement[count++] = {start, stop - start, type};
  const uint64_t tail_end = ranges_[last].base + ranges_[last].length;
  if (stop < tail_end) replacement[count++] = {stop, tail_end - stop, ranges_[last].type};

  const size_t replaced = last - first + 1;
  if (count_ - replaced + count > kCapacity) return Failure(EFI_OUT_OF_RESOURCES);
  std::memmove(&ranges_[first + count], &ranges_[last + 1],
               (count_ - last - 1) * sizeof(CacheRange));
  std::memcpy(&ranges_[first], replacement, count * sizeof(CacheRange));
  count_ = count_ - replaced + count;
  return {};
}

namespace {

constexpr size_t kScratchSize = 16384;
constexpr uint8_t kNoPath = 255;
constexpr uint8_t kLongestPath = 254;
constexpr uint8_t kVisited = 0x80;
constexpr uint8_t kTypeBits = 0x7F;

struct MtrrVertex {
  uint64_t address;
  uint64_t alignment;
  uint64_t length;
  uint8_t type;  // with kVisited while a path is being solved
  uint8_t weight;
  uint16_t previous;
  uint32_t reserved;
};
static_assert(sizeof(MtrrVertex) == 32);

// The most vertices the scratch area can hold with their matrix: 32 c + c^2 <= 16384.
constexpr size_t kMaxVertices = 113;

uint32_t TypeBit(uint32_t type) { return type < 8 ? 1u << type : 0; }

// Of overlapping MTRRs UC wins over everything and WT over WB: the highest-numbered type of a
// set is the one the others can be painted over.
uint32_t WeakestType(uint32_t type_mask) {
  return static_cast<uint32_t>(std::bit_width(type_mask)) - 1;
}

constexpr uint32_t kUc = 1u << static_cast<uint32_t>(CacheType::kUncacheable);
constexpr uint32_t kWc = 1u << static_cast<uint32_t>(CacheType::kWriteCombining);
constexpr uint32_t kWt = 1u << static_cast<uint32_t>(CacheType::kWriteThrough);
constexpr uint32_t kWp = 1u << static_cast<uint32_t>(CacheType::kWriteProtected);
constexpr uint32_t kWb = 1u << static_cast<uint32_t>(CacheType::kWriteBack);

// The types that may lie over or under a range of `type` in one solution.
uint32_t OverlapSetOf(uint32_t type) {
  switch (TypeBit(type)) {
    case kWc:
      return kUc | kWc;
    case kWp:
      return kUc | kWp;
    case kWt:
    case kWb:
      return kUc | kWt | kWb;
    default:
      return kUc | TypeBit(type);
  }
}

class MtrrPlanner {
 public:
  MtrrPlanner(std::span<const CacheRange> ranges, uint32_t default_type, uint64_t a0,
              std::span<MtrrSetting> settings)
      : ranges_(ranges), default_type_(default_type), a0_(a0), settings_(settings) {}

  Result<size_t> Run() {
    size_t index = 0;
    uint64_t base = ranges_.empty() ? 0 : ranges_[0].base;
    while (index < ranges_.size()) {
      const CacheRange& range = ranges_[index];
      const uint64_t end = range.base + range.length;
      const uint64_t alignment = Alignment(base);
      if (alignment <= end - base) {
        if (range.type != default_type_) TRY(Emit(base, alignment, range.type));
        base += alignment;
      } else {
        base = TRY(SolveGroup(index, base));
      }
      while (index < ranges_.size() && ranges_[index].base + ranges_[index].length <= base) {
        ++index;
      }
    }
    if (largest_need_ != 0) return Failure(EFI_BUFFER_TOO_SMALL);
    return used_;
  }

 private:
  uint64_t Alignment(uint64_t address) const {
    return address == 0 ? a0_ : address & (~address + 1);
  }

  Result<> Emit(uint64_t base, uint64_t length, uint32_t type) {
    if (largest_need_ != 0) return {};
    if (used_ == settings_.size()) return Failure(EFI_OUT_OF_RESOURCES);
    settings_[used_++] = {base, length, type};
    return {};
  }

  uint8_t& M(size_t i, size_t j) { return matrix_[i * vertex_count_ + j]; }
  uint32_t TypeOf(size_t vertex) const { return vertices_[vertex].type & kTypeBits; }

  // The ranges from `index` (from `base` on) whose types may overlap, up to the largest aligned
  // span from `base`; returns where the next part of the walk starts.
  Result<uint64_t> SolveGroup(size_t index, uint64_t base) {
    uint32_t lead_type = ranges_[index].type;
    for (size_t i = index; i < ranges_.size() && lead_type == 0; ++i) lead_type = ranges_[i].type;
    const uint32_t set = OverlapSetOf(lead_type);
    size_t last = index;
    while (last + 1 < ranges_.size() && (TypeBit(ranges_[last + 1].type) & set) != 0) ++last;
    const uint64_t group_length = ranges_[last].base + ranges_[last].length - base;
    const uint64_t cut = base + std::min(Alignment(base), std::bit_floor(group_length));

    const size_t count = BuildVertices(index, base, cut, /*store=*/false);
    const size_t need = count * sizeof(MtrrVertex) + count * count;
    if (need > kScratchSize) {
      largest_need_ = std::max(largest_need_, need);
      return cut;
    }
    BuildVertices(index, base, cut, /*store=*/true);
    WeighSpans();
    TRY(EmitCheapestPath());
    return cut;
  }

  // Aligned blocks of [base, cut) and an end vertex at `cut`.
  size_t BuildVertices(size_t index, uint64_t base, uint64_t cut, bool store) {
    size_t count = 0;
    for (size_t i = index; i < ranges_.size() && ranges_[i].base < cut; ++i) {
      const uint64_t stop = std::min(ranges_[i].base + ranges_[i].length, cut);
      for (uint64_t at = std::max(ranges_[i].base, base); at < stop;) {
        const uint64_t alignment = Alignment(at);
        const uint64_t length = std::min(alignment, std::bit_floor(stop - at));
        if (store) {
          vertices_[count] = {at, alignment, length, static_cast<uint8_t>(ranges_[i].type),
                              0,  0,         0};
        }
        ++count;
        at += length;
      }
    }
    if (store) {
      vertex_count_ = count + 1;
      vertices_[count] = {cut, Alignment(cut), 0, 0, 0, 0, 0};
      matrix_ = scratch_ + vertex_count_ * sizeof(MtrrVertex);
    }
    return count + 1;
  }

  struct SpanTypes {
    uint32_t mask;
    int count;
  };
  SpanTypes CountRangeTypes(size_t from, size_t to) const {
    uint32_t mask = 0;
    for (size_t k = from; k < to; ++k) mask |= TypeBit(TypeOf(k));
    return {mask, std::popcount(mask)};
  }

  // M(i, j) for i < j is the number of MTRRs for [vertex i, vertex j); O(j, i), kept in M(j, i),
  // is the extra MTRR the span costs when something else must cover it anyway.
  void WeighSpans() {
    const size_t c = vertex_count_;
    std::memset(matrix_, 0, c * c);
    for (size_t i = 0; i < c; ++i) {
      for (size_t j = i + 2; j < c; ++j) M(i, j) = kNoPath;
    }
    for (size_t i = 0; i + 1 < c; ++i) {
      const bool is_default = TypeOf(i) == default_type_;
      M(i, i + 1) = is_default ? 0 : 1;
      M(i + 1, i) = is_default ? 1 : 0;
    }
    for (int round : {2, 3}) {
      for (size_t i = 0; i < c; ++i) {
        for (size_t j = i + 2; j < c; ++j) {
          const uint64_t span = vertices_[j].address - vertices_[i].address;
          if (span > vertices_[i].alignment) break;
          const SpanTypes types = CountRangeTypes(i, j);
          if (round == 2 && types.count > 2) break;
          if (M(i, j) == kNoPath && std::has_single_bit(span) && types.count == round) {
            (void)SubtractivePath(i, j, types.mask, types.count, /*emit=*/false);  // emits fail
          }
        }
      }
    }
  }

  // Least-cost path from `start` to `end` by the weights of M (and O); leaves each vertex's
  // weight and previous vertex.
  void LeastMtrrPath(size_t start, size_t end, bool optional) {
    for (size_t v = start; v <= end; ++v) {
      MtrrVertex& vertex = vertices_[v];
      vertex.type &= kTypeBits;
      vertex.weight = kNoPath;
      if (M(start, v) != kNoPath) {
        vertex.weight = Capped(M(start, v) + (optional ? M(v, start) : 0));
        vertex.previous = static_cast<uint16_t>(start);
      }
    }
    for (;;) {
      size_t settled = end + 1;
      for (size_t v = start; v <= end; ++v) {
        if ((vertices_[v].type & kVisited) != 0 || vertices_[v].weight == kNoPath) continue;
        if (settled > end || vertices_[v].weight < vertices_[settled].weight) settled = v;
      }
      if (settled > end) return;
      vertices_[settled].type |= kVisited;
      if (settled == end) return;
      for (size_t j = settled + 1; j <= end; ++j) {
        if (M(settled, j) == kNoPath) continue;
        const uint8_t weight =
            Capped(vertices_[settled].weight + M(settled, j) + (optional ? M(j, settled) : 0));
        if (weight <= vertices_[j].weight) {
          vertices_[j].weight = weight;
          vertices_[j].previous = static_cast<uint16_t>(settled);
        }
      }
    }
  }

  static uint8_t Capped(unsigned weight) {
    return static_cast<uint8_t>(std::min<unsigned>(weight, kLongestPath));
  }

  // [S, T) as one MTRR of its weakest type with the stronger types painted over it: weighs the
  // span into M(S, T) and O(T, S), or emits the MTRRs painted over the cover.
  Result<> SubtractivePath(size_t s, size_t t, uint32_t mask, int count, bool emit) {
    const uint32_t weakest = WeakestType(mask);
    const uint32_t precedent = mask & ~TypeBit(weakest);
    unsigned cost = weakest == default_type_ ? 0 : 1;
    for (size_t k = s; k < t;) {
      if ((TypeBit(TypeOf(k)) & precedent) == 0) {
        ++k;
        continue;
      }
      const size_t run_start = k;
      while (k < t && (TypeBit(TypeOf(k)) & precedent) != 0) ++k;
      const size_t run_end = k;
      if (count == 2 || run_end - run_start == 1) {
        for (size_t v = run_start; v < run_end; ++v) {
          if (emit) TRY(Emit(vertices_[v].address, vertices_[v].length, TypeOf(v)));
        }
        cost += static_cast<unsigned>(run_end - run_start);
        continue;
      }
      LeastMtrrPath(run_start, run_end, /*optional=*/true);
      cost += vertices_[run_end].weight;
      if (emit) TRY(EmitRun(run_start, run_end, precedent));
    }
    if (!emit) {
      M(s, t) = Capped(cost);
      M(t, s) = weakest == default_type_ ? 1 : 0;
    }
    return {};
  }

  // The MTRRs of a run solved by LeastMtrrPath, walking back from its end.
  Result<> EmitRun(size_t run_start, size_t run_end, uint32_t precedent) {
    for (size_t v = run_end; v != run_start;) {
      const size_t p = vertices_[v].previous;
      if (M(p, v) + M(v, p) != 0) {
        if (p + 1 == v) {
          TRY(Emit(vertices_[p].address, vertices_[p].length, TypeOf(p)));
        } else {
          TRY(Emit(vertices_[p].address, vertices_[v].address - vertices_[p].address,
                   WeakestType(precedent)));
          TRY(SubtractivePath(p, v, precedent, 2, /*emit=*/true));
        }
      }
      v = p;
    }
    return {};
  }

  Result<> EmitCheapestPath() {
    const size_t end = vertex_count_ - 1;
    LeastMtrrPath(0, end, /*optional=*/false);
    // Solving the inner runs below reuses the vertices' links, so take the path first.
    uint16_t path[kMaxVertices + 1];
    size_t steps = 0;
    for (size_t v = end;; v = vertices_[v].previous) {
      path[steps++] = static_cast<uint16_t>(v);
      if (v == 0 || steps > kMaxVertices) break;
    }
    for (size_t k = 0; k + 1 < steps; ++k) {
      const size_t v = path[k], p = path[k + 1];
      if (p >= v) break;
      const SpanTypes types = CountRangeTypes(p, v);
      if (M(p, v) != 0) {
        TRY(Emit(vertices_[p].address, vertices_[v].address - vertices_[p].address,
                 WeakestType(types.mask)));
      }
      if (p + 1 != v) TRY(SubtractivePath(p, v, types.mask, types.count, /*emit=*/true));
    }
    return {};
  }

  std::span<const CacheRange> ranges_;
  uint32_t default_type_;
  uint64_t a0_;
  std::span<MtrrSetting> settings_;
  size_t used_ = 0;
  size_t largest_need_ = 0;
  alignas(8) uint8_t scratch_[kScratchSize];
  MtrrVertex* vertices_ = reinterpret_cast<MtrrVertex*>(scratch_);
  uint8_t* matrix_ = scratch_;
  size_t vertex_count_ = 0;
};

}  // namespace

Result<size_t> ComputeVariableMtrrs(std::span<const CacheRange> ranges, uint32_t default_type,
                                    uint64_t largest_alignment, std::span<MtrrSetting> settings) {
  MtrrPlanner planner(ranges, default_type, largest_alignment, settings);
  return planner.Run();
}

}  // namespace pei
