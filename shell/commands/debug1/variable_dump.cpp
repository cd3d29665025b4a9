// The variable dump file's reader and writer.
#include "shell/commands/debug1/variable_dump.h"

#include <cstring>

#include "base/bytes.h"
#include "base/checksum/crc32.h"

namespace {

Result<DumpedVariable> ReadRecord(ByteReader& reader) {
  const size_t start = reader.Offset();
  const auto header = TRY(reader.Read<VariableRecordHeader>());
  // In 64 bits: two stored sizes near 4 GiB must not wrap into a small record.
  const UINT64 length = kVariableRecordOverhead + UINT64{header.NameSize} + header.DataSize;
  if (length > reader.Remaining() + sizeof(header)) return Failure(EFI_VOLUME_CORRUPTED);
  const ByteView name_bytes = TRY(reader.Take(header.NameSize));
  const EFI_GUID guid = TRY(reader.Read<EFI_GUID>());
  const UINT32 attributes = TRY(reader.Read<UINT32>());
  const ByteView data = TRY(reader.Take(header.DataSize));
  const size_t covered = reader.Offset() - start;
  const UINT32 stored_crc = TRY(reader.Read<UINT32>());
  if (Crc32(reader.Whole().subspan(start, covered)) != stored_crc) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }

  if (header.NameSize == 0 || header.NameSize % 2 != 0) return Failure(EFI_VOLUME_CORRUPTED);
  DumpedVariable variable{.VendorGuid = guid, .Attributes = attributes, .Data = data};
  for (size_t at = 0; at < name_bytes.size(); at += 2) {
    const CHAR16 character = static_cast<CHAR16>(name_bytes[at] | (name_bytes[at + 1] << 8));
    if (character == 0) return variable;
    TRY(variable.Name.Append(character));
  }
  return Failure(EFI_VOLUME_CORRUPTED);  // no null within NameSize
}

}  // namespace

Result<Vector<DumpedVariable>> ParseVariableDump(ByteView file) {
  Vector<DumpedVariable> variables;
  ByteReader reader(file);
  while (!reader.AtEnd()) {
    DumpedVariable variable = TRY(ReadRecord(reader));
    TRY(variables.Append(std::move(variable)));
  }
  return variables;
}

Result<Buffer> BuildVariableRecord(WideView name, const EFI_GUID& guid, UINT32 attributes,
                                   ByteView data) {
  const UINT64 name_size = (UINT64{name.size()} + 1) * sizeof(CHAR16);
  if (name_size > UINT32_MAX || data.size() > UINT32_MAX - name_size) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  Buffer record = TRY(Buffer::Zeroed(kVariableRecordOverhead + name_size + data.size()));
  ByteWriter writer(record.MutableView());
  TRY(writer.Write(
      VariableRecordHeader{static_cast<UINT32>(name_size), static_cast<UINT32>(data.size())}));
  for (CHAR16 character : name) TRY(writer.Write(character));
  TRY(writer.Write(CHAR16{0}));
  TRY(writer.Write(guid));
  TRY(writer.Write(attributes));
  TRY(writer.Write(data));
  const UINT32 crc = Crc32(record.View().first(writer.Offset()));
  TRY(writer.Write(crc));
  return record;
}
