// Table headers carry the CRC-32 of their own HeaderSize bytes, computed with the field at 0.
#pragma once

#include "base/checksum/crc32.h"

namespace dxe {

template <typename Table>
void SealTable(Table& table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(BytesAt(&table, table.Hdr.HeaderSize));
}

}  // namespace dxe
