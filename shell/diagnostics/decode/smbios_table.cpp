#include "shell/diagnostics/decode/smbios_table.h"

#include "base/smbios/structure.h"
#include "uefi/smbios.h"

namespace decode {

UINT64 SmbiosStructure::Read(UINT32 offset, unsigned width_bytes) const {
  UINT64 value = 0;
  for (unsigned i = width_bytes; i-- > 0;) {
    const UINT64 at = UINT64{offset} + i;
    value = (value << 8) | (at < rest_.size() ? rest_[static_cast<size_t>(at)] : 0);
  }
  return value;
}

void SmbiosStructure::CopyBytes(UINT32 offset, MutableByteView out) const {
  for (size_t i = 0; i < out.size(); ++i) out[i] = Byte(static_cast<UINT32>(offset + i));
}

SmbiosString SmbiosStructure::String(UINT8 number) const {
  if (number == 0) return {false, {""}};
  // Past the table every byte reads as zero: string 1 is empty there and no other follows.
  size_t at = FormattedLength();
  if (at >= rest_.size()) return {number == 1, {""}};
  for (UINT8 count = 1;; ++count) {
    size_t end = at;
    while (end < rest_.size() && rest_[end] != 0) ++end;
    if (count == number) {
      return {true, {reinterpret_cast<const char*>(rest_.data()) + at, end - at}};
    }
    // A zero right after the string's own closes the set; so does the table's end.
    if (end + 1 >= rest_.size() || rest_[end + 1] == 0) return {false, {""}};
    at = end + 1;
  }
}

Result<SmbiosStructure> SmbiosTableView::At(size_t offset) const {
  if (offset >= walk_end_) return Failure(EFI_NOT_FOUND);
  const ByteView rest = bytes_.subspan(offset);
  if (rest.size() < sizeof(smbios::StructureHeader)) return Failure(EFI_NOT_FOUND);
  // A structure that does not end inside the table runs to its end, and the walk stops there.
  const size_t size = smbios::StructureLength(rest).value_or(rest.size());
  return SmbiosStructure(rest, size, offset);
}

Result<SmbiosTableView::Found> SmbiosTableView::Find(UINT16 handle) const {
  for (size_t offset = 0; offset < walk_end_;) {
    const SmbiosStructure structure = TRY(At(offset));
    const size_t next = offset + structure.Size();
    if (structure.Handle() == handle) {
      const UINT16 next_handle =
          next < walk_end_ ? SmbiosStructure(bytes_.subspan(next), 0, next).Handle() : kNoHandle;
      return Found{structure, next_handle};
    }
    offset = next;
  }
  return Failure(EFI_NOT_FOUND);
}

UINT16 SmbiosTableView::FirstHandle() const { return SmbiosStructure(bytes_, 0, 0).Handle(); }

Result<SmbiosTableExtent> MeasureSmbios3Table(ByteView table) {
  const SmbiosTableView view(table, table.size());
  SmbiosTableExtent extent = {0, 0};
  for (;;) {
    const SmbiosStructure header(table.subspan(extent.length), 0, extent.length);
    if (header.Type() == smbios::kTypeEndOfTable) {
      extent.length += sizeof(smbios::StructureHeader);
      extent.count += 1;
      if (extent.length > table.size()) return Failure(EFI_NOT_FOUND);
      return extent;
    }
    const SmbiosStructure structure = TRY(view.At(extent.length));
    extent.length += structure.Size();
    extent.count += 1;
  }
}

}  // namespace decode
