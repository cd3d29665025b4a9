// The CRC-32 of the UEFI table headers and of CalculateCrc32: the IEEE 802.3 polynomial,
// reflected, starting from all ones and inverted at the end.
#pragma once

#include "base/bytes.h"

namespace dxe {

UINT32 Crc32(ByteView bytes);

// Sets a table header's CRC32 over its HeaderSize bytes, computed with the field itself at 0.
template <typename Table>
void SealTable(Table& table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(BytesAt(&table, table.Hdr.HeaderSize));
}

}  // namespace dxe
