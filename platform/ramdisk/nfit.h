// The NVDIMM firmware interface table as RAM disks are described in it: one System Physical
// Address Range structure per disk, whose address-range type is the disk's type GUID. These
// functions only build and edit the table's bytes; the ACPI protocols install them elsewhere.
#pragma once

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/result.h"
#include "uefi/base_types.h"

namespace ramdisk {

inline constexpr size_t kNfitHeaderSize = 40;
inline constexpr size_t kSpaRangeSize = 56;
inline constexpr UINT16 kSpaRangeType = 0;

// The memory one disk occupies, as its structure names it.
struct NfitRange {
  EFI_GUID type;
  UINT64 base;
  UINT64 length;
};

// A table of one structure: 96 bytes, checksum set.
Result<Buffer> NewNfit(const NfitRange& range);
// `table` with a structure for `range` appended, its length and checksum updated. A table whose
// length field does not fit its bytes, or whose structures do not fill it whole, is refused.
Result<Buffer> NfitWith(ByteView table, const NfitRange& range);
// `table` without the first structure that describes `range`; EFI_NOT_FOUND when none does, and a
// structure that overruns the table is refused.
Result<Buffer> NfitWithout(ByteView table, const NfitRange& range);
// True when the table holds no structure after its header.
inline bool NfitIsEmpty(ByteView table) { return table.size() <= kNfitHeaderSize; }

}  // namespace ramdisk
