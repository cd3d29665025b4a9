// The communication-buffer rule.
#include "storage/lib/smram_guard.h"

namespace nv {
namespace {

constexpr UINT8 kMaxAddressBits = 48;

bool Overlaps(UINT64 address, UINT64 length, const MemoryRange& range) {
  return length != 0 && range.size != 0 && address < range.start + range.size &&
         range.start < address + length;
}

Result<> CopyRanges(Vector<MemoryRange>& out, std::span<const MemoryRange> in) {
  out.Clear();
  TRY(out.Reserve(in.size()));
  for (const MemoryRange& range : in) TRY(out.Append(range));
  return {};
}

}  // namespace

Result<> SmramBufferGuard::Start(std::span<const MemoryRange> smram, UINT8 address_bits) {
  if (address_bits > kMaxAddressBits) address_bits = kMaxAddressBits;
  maximum_address_ = (UINT64{1} << address_bits) - 1;
  return CopyRanges(smram_, smram);
}

Result<> SmramBufferGuard::CaptureMemoryMap(std::span<const MemoryRange> kept_entries,
                                            std::span<const MemoryRange> untested,
                                            std::span<const MemoryRange> read_only_runtime) {
  TRY(CopyRanges(memory_map_, kept_entries));
  TRY(CopyRanges(untested_, untested));
  return CopyRanges(read_only_, read_only_runtime);
}

bool SmramBufferGuard::IsOutsideSmram(UINT64 address, UINT64 length) const {
  if (address > maximum_address_ || length > maximum_address_ ||
      (length != 0 && address > maximum_address_ - (length - 1))) {
    return false;
  }
  for (const MemoryRange& range : smram_) {
    if (Overlaps(address, length, range)) return false;
  }
  if (!ready_to_lock_) return true;
  bool inside_map = false;
  for (const MemoryRange& entry : memory_map_) {
    if (entry.start <= address && address + length <= entry.start + entry.size) inside_map = true;
  }
  if (!inside_map) return false;
  for (const MemoryRange& range : untested_) {
    if (Overlaps(address, length, range)) return false;
  }
  for (const MemoryRange& range : read_only_) {
    if (Overlaps(address, length, range)) return false;
  }
  return true;
}

}  // namespace nv
