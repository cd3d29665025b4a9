// Reads an SMBIOS structure table in place: each structure with its fields and strings, the walk
// from one structure to the next, and the search by handle. Nothing is read beyond the table's
// bytes (2.x: its table length; 3.0: its maximum size); a field that lies beyond them reads as
// zero, and a structure that does not end inside them is the last one walked.
#pragma once

#include <string_view>

#include "base/bytes.h"

namespace decode {

struct SmbiosVersion {
  UINT8 major;
  UINT8 minor;

  constexpr bool AtLeast(UINT8 wanted_major, UINT8 wanted_minor) const {
    return major > wanted_major || (major == wanted_major && minor >= wanted_minor);
  }
};

// String n of a structure; absent for n = 0 and beyond its last string.
struct SmbiosString {
  bool present;
  std::string_view text;
};

class SmbiosStructure {
 public:
  // `rest` runs from the structure's first byte to the end of the table; the structure, strings
  // included, is its first `size` bytes.
  SmbiosStructure(ByteView rest, size_t size, size_t table_offset)
      : rest_(rest), size_(size), table_offset_(table_offset) {}

  UINT8 Type() const { return Byte(0); }
  UINT8 FormattedLength() const { return Byte(1); }
  UINT16 Handle() const { return Word(2); }

  UINT64 Read(UINT32 offset, unsigned width_bytes) const;
  UINT8 Byte(UINT32 offset) const { return static_cast<UINT8>(Read(offset, 1)); }
  UINT16 Word(UINT32 offset) const { return static_cast<UINT16>(Read(offset, 2)); }
  UINT32 Dword(UINT32 offset) const { return static_cast<UINT32>(Read(offset, 4)); }
  UINT64 Qword(UINT32 offset) const { return Read(offset, 8); }

  // Copies bytes from `offset` on, with zeros for those beyond the table.
  void CopyBytes(UINT32 offset, MutableByteView out) const;

  // Counts strings from the end of the formatted area; string 1 of a structure without strings
  // is the empty text of its first closing zero.
  SmbiosString String(UINT8 number) const;

  ByteView Bytes() const { return rest_.first(size_); }
  size_t Size() const { return size_; }
  size_t TableOffset() const { return table_offset_; }

 private:
  ByteView rest_;
  size_t size_;
  size_t table_offset_;
};

class SmbiosTableView {
 public:
  // `bytes` are what may be read; the walk ends at `walk_end` (at most bytes.size()).
  SmbiosTableView(ByteView bytes, size_t walk_end)
      : bytes_(bytes), walk_end_(walk_end < bytes.size() ? walk_end : bytes.size()) {}

  // The structure that starts at `offset`; EFI_NOT_FOUND at or past the walk's end or where no
  // header fits.
  Result<SmbiosStructure> At(size_t offset) const;

  // The structure with `handle`, searched from the first, and the handle of the structure after
  // it (0xFFFF when it is the last).
  struct Found {
    SmbiosStructure structure;
    UINT16 next_handle;
  };
  Result<Found> Find(UINT16 handle) const;

  UINT16 FirstHandle() const;
  ByteView Bytes() const { return bytes_; }
  size_t WalkEnd() const { return walk_end_; }

 private:
  ByteView bytes_;
  size_t walk_end_;
};

inline constexpr UINT16 kNoHandle = 0xFFFF;

// What the walk of a 3.0 table gives, which its entry point does not say: where it ends (4 bytes
// into the end-of-table structure) and how many structures it has, that one included.
struct SmbiosTableExtent {
  UINT64 length;
  UINT64 count;
};

// EFI_NOT_FOUND when no end-of-table structure lies within the maximum size.
Result<SmbiosTableExtent> MeasureSmbios3Table(ByteView table);

}  // namespace decode
