// The file that dmpstore -s writes and dmpstore -l reads: variable records one after another,
// without header or padding, each closed by the CRC-32 of everything before it in the record.
//
//   NameSize (4) | DataSize (4) | Name (NameSize, UTF-16LE with its null) | VendorGuid (16) |
//   Attributes (4) | Data (DataSize) | Crc32 (4)
#pragma once

#include "base/buffer.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"

struct [[gnu::packed]] VariableRecordHeader {
  UINT32 NameSize;
  UINT32 DataSize;
};
static_assert(sizeof(VariableRecordHeader) == 8);

// The fixed bytes of a record: both sizes, the GUID, the attributes and the CRC.
inline constexpr UINT64 kVariableRecordOverhead = 32;

// One record of a dump file; the data stays in the file's bytes.
struct DumpedVariable {
  WideString Name;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  ByteView Data;
};

// Every record of the file, or EFI_VOLUME_CORRUPTED when any record is damaged: cut off, longer
// than the rest of the file, failing its CRC, or with a name that is empty, of odd size or not
// ended by a null within its size. EFI_OUT_OF_RESOURCES when the records do not fit in memory.
Result<Vector<DumpedVariable>> ParseVariableDump(ByteView file);

// One record as the file holds it.
Result<Buffer> BuildVariableRecord(WideView name, const EFI_GUID& guid, UINT32 attributes,
                                   ByteView data);
