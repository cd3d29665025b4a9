// EFI_FILE_PROTOCOL handles: forwarders that refuse a null handle, the file's information record,
// its size, whether it is a directory, and a walk over a directory's entries.
//
// The forwarders give the member's status as it is, warnings included: Delete reports a file that
// stayed with EFI_WARN_DELETE_FAILURE, which is not an error.
#pragma once

#include "base/device_path/owned_path.h"
#include "base/pool.h"
#include "base/result.h"
#include "uefi/file.h"

EFI_STATUS FileRead(EFI_FILE_PROTOCOL* file, UINTN* size, void* buffer);
EFI_STATUS FileWrite(EFI_FILE_PROTOCOL* file, UINTN* size, void* buffer);
EFI_STATUS FileClose(EFI_FILE_PROTOCOL* file);
EFI_STATUS FileDelete(EFI_FILE_PROTOCOL* file);
EFI_STATUS FileSetPosition(EFI_FILE_PROTOCOL* file, UINT64 position);
EFI_STATUS FileGetPosition(EFI_FILE_PROTOCOL* file, UINT64* position);
EFI_STATUS FileFlush(EFI_FILE_PROTOCOL* file);
// SetInfo of EFI_FILE_INFO with the record's own Size.
EFI_STATUS FileWriteInfo(EFI_FILE_PROTOCOL* file, const EFI_FILE_INFO* info);

// The file's information in a new zero-filled pool record, or null.
Pooled<EFI_FILE_INFO> FileReadInfo(EFI_FILE_PROTOCOL* file);

// EFI_INVALID_PARAMETER for a null handle; EFI_DEVICE_ERROR when the information cannot be read.
Result<UINT64> FileGetSize(EFI_FILE_PROTOCOL* file);

// Succeeds for a directory; EFI_NOT_FOUND for a plain file; EFI_INVALID_PARAMETER for a null
// handle or when the information cannot be read.
Result<> FileIsDirectory(EFI_FILE_PROTOCOL* file);

// Room for one directory entry: the fixed part of EFI_FILE_INFO and a long file name.
inline constexpr UINTN kDirectoryEntrySize = 602;

// The first entry of a directory, read from its start into a new pool buffer of
// kDirectoryEntrySize bytes. EFI_NOT_FOUND for a plain file (nothing is allocated) and for an
// empty directory; a failed read gives its status.
Result<Pooled<EFI_FILE_INFO>> FileFindFirst(EFI_FILE_PROTOCOL* directory);

// Reads the next entry into `entry`: true when there was one. At the end of the directory the
// buffer is freed and the result is false. A failed read gives its status and leaves `entry`.
Result<bool> FileFindNext(EFI_FILE_PROTOCOL* directory, Pooled<EFI_FILE_INFO>& entry);

// Opens, for reading, the file that a file device path names: its volume, then each file-path
// node in turn. EFI_UNSUPPORTED for a node of another kind.
Result<EFI_FILE_PROTOCOL*> OpenFileOfPath(DevicePathView path);
