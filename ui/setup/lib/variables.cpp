/*
 * Wraps the runtime variable services in typed reads, writes and deletes. Every write and delete
 * goes through WriteVariable. The reported form adds a status code after a failed write, but its
 * caller still gets the result of the write itself.
 */
#include "ui/setup/lib/variables.h"

#include "base/buffer.h"
#include "ui/setup/lib/status_report.h"

Result<> WriteVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes,
                       ByteView data) {
  // Empty data is sent with attributes 0 and size 0, whatever attributes the caller passed.
  return FromStatus(TheRuntimeServices()->SetVariable(
      const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&vendor), data.empty() ? 0 : attributes,
      data.size(), const_cast<uint8_t*>(data.data())));
}

Result<> DeleteVariable(const CHAR16* name, const EFI_GUID& vendor) {
  const auto deleted = WriteVariable(name, vendor, 0, {});
  if (!deleted && deleted.error() != EFI_NOT_FOUND) return deleted;
  return {};
}

std::optional<UINT16> ReadUint16Variable(const CHAR16* name, const EFI_GUID& vendor) {
  UINT16 value = 0;
  UINTN size = sizeof(value);
  // A longer variable fails the call because two bytes are too few; a one-byte variable succeeds
  // and is caught by the size check.
  if (EFI_ERROR(TheRuntimeServices()->GetVariable(
          const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&vendor), nullptr, &size, &value)) ||
      size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

bool VariableExists(const CHAR16* name, const EFI_GUID& vendor) {
  UINTN size = 0;
  return TheRuntimeServices()->GetVariable(const_cast<CHAR16*>(name),
                                           const_cast<EFI_GUID*>(&vendor), nullptr, &size,
                                           nullptr) == EFI_BUFFER_TOO_SMALL;
}

Result<> SetVariableReported(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes,
                             ByteView data) {
  const auto written = WriteVariable(name, vendor, attributes, data);
  if (written) return written;

  // The terminator is counted: an 8-character name takes 18 bytes.
  const size_t name_size = (ViewOf(name).size() + 1) * sizeof(CHAR16);
  const VarSetFailureRecord header = {vendor, name_size, data.size(), written.error(), attributes};
  // Without memory for the record the report is skipped, and the write's error is still returned.
  if (auto record = Buffer::Allocate(sizeof(header) + name_size + data.size()); record) {
    ByteWriter writer(record->MutableView());
    (void)writer.Write(header);
    (void)writer.Write(BytesAt(name, name_size));
    (void)writer.Write(data);
    (void)ReportStatusWithData(EFI_ERROR_CODE, kVariableWriteFailedCode, record->View(),
                               kVarSetFailureRecordGuid);
  }
  return written;
}
