// The records of EFI_SHELL_FILE_INFO lists as the shell protocol hands them out: pool memory
// throughout, so that any caller frees them with FreeFileList.
#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/shell.h"

inline EFI_SHELL_FILE_INFO* EntryOf(EFI_LIST_ENTRY* link) {
  return reinterpret_cast<EFI_SHELL_FILE_INFO*>(link);
}

// A zeroed head record whose Link is an empty list; null when the pool has no room.
EFI_SHELL_FILE_INFO* NewFileListHead();
void AppendFileListEntry(EFI_SHELL_FILE_INFO* head, EFI_SHELL_FILE_INFO* entry);
void UnlinkFileListEntry(EFI_SHELL_FILE_INFO* entry);
bool IsFileListEmpty(const EFI_SHELL_FILE_INFO* head);

// FullName is `base` followed by `name`, normalised.
Result<EFI_SHELL_FILE_INFO*> NewShellFileInfo(const EFI_FILE_INFO* info, SHELL_FILE_HANDLE handle,
                                              WideView name, WideView base);
// The copy takes the handle; the source keeps it only when `keep_handle`.
Result<EFI_SHELL_FILE_INFO*> CopyShellFileInfo(EFI_SHELL_FILE_INFO& source, bool keep_handle);
// Frees every entry of a list, closing the files they hold through the shell, then the head.
void FreeFileListEntries(EFI_SHELL_FILE_INFO* list);

// Frees the record and what it owns; its handle is closed through `close`.
void FreeShellFileInfo(EFI_SHELL_FILE_INFO* entry, EFI_STATUS(EFIAPI* close)(SHELL_FILE_HANDLE));
