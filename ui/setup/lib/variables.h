// The global variables as the boot-option library reads and writes them, through the runtime
// variable services, and the reported form of a write: a failed write is reported as a status
// code with the name, the data and the failure.
#pragma once

#include <cstddef>
#include <optional>

#include "base/services.h"
#include "base/wide_string.h"

inline constexpr UINT32 kNonVolatileVariable =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kVolatileVariable =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The status of SetVariable; empty data deletes the variable.
Result<> WriteVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes,
                       ByteView data);
// Deleting a variable that does not exist is not a failure.
Result<> DeleteVariable(const CHAR16* name, const EFI_GUID& vendor);
// A 16-bit value (BootNext, BootCurrent, Timeout); nothing when the variable is absent or not
// two bytes long.
std::optional<UINT16> ReadUint16Variable(const CHAR16* name, const EFI_GUID& vendor);
// True when the variable exists (a read of size 0 asks for room).
bool VariableExists(const CHAR16* name, const EFI_GUID& vendor);

// What a failed write reports beside its status code: the variable's vendor, the sizes of its
// name and data, the failure and the attributes; the name and the data follow.
inline constexpr EFI_GUID kVarSetFailureRecordGuid = {
    0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};
struct VarSetFailureRecord {
  EFI_GUID VendorGuid;
  UINTN NameSize;
  UINTN DataSize;
  EFI_STATUS SetStatus;
  UINT32 Attributes;
};
static_assert(offsetof(VarSetFailureRecord, Attributes) == sizeof(EFI_GUID) + 3 * sizeof(UINTN));

// WriteVariable; a failure is also reported as the error code kVariableWriteFailedCode.
Result<> SetVariableReported(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes,
                             ByteView data);
