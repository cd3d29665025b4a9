// The support library's link to the shell that runs the command: the shell protocol and the
// command's shell parameters (or the older shell's interfaces), found again at the start of
// every command, and the table of file operations that works with either.
#pragma once

#include "base/pool.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "shell/lib/legacy_shell.h"
#include "uefi/shell.h"

// Ten operations on a file handle, through the shell protocol when there is one and on the
// EFI_FILE_PROTOCOL directly otherwise.
struct FileOperationTable {
  EFI_FILE_INFO* (*GetFileInfo)(SHELL_FILE_HANDLE file);  // new pool record, or null
  EFI_STATUS (*SetFileInfo)(SHELL_FILE_HANDLE file, const EFI_FILE_INFO* info);
  EFI_STATUS (*Read)(SHELL_FILE_HANDLE file, UINTN* size, void* buffer);
  EFI_STATUS (*Write)(SHELL_FILE_HANDLE file, UINTN* size, void* buffer);
  EFI_STATUS (*Close)(SHELL_FILE_HANDLE file);
  EFI_STATUS (*Delete)(SHELL_FILE_HANDLE file);
  EFI_STATUS (*GetPosition)(SHELL_FILE_HANDLE file, UINT64* position);
  EFI_STATUS (*SetPosition)(SHELL_FILE_HANDLE file, UINT64 position);
  EFI_STATUS (*Flush)(SHELL_FILE_HANDLE file);
  EFI_STATUS (*GetSize)(SHELL_FILE_HANDLE file, UINT64* size);
};

struct ShellInterfaces {
  EFI_SHELL_PROTOCOL* shell = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL* parameters = nullptr;
  SHELL_ENVIRONMENT2* legacy_environment = nullptr;
  EFI_HANDLE legacy_environment_handle = nullptr;
  SHELL_INTERFACE* legacy_interface = nullptr;
  FileOperationTable files = {};
};

// What the last InitShellInterfaces found.
ShellInterfaces& TheShellInterfaces();

// The first call of every command: lets go of what the previous command found, then finds the
// interfaces on the image again. EFI_NOT_FOUND when there is neither a shell protocol nor both
// older interfaces.
Result<> InitShellInterfaces();
Result<> LocateShellInterfaces(EFI_HANDLE image_handle);
void ReleaseShellInterfaces(EFI_HANDLE image_handle);

// A variable's value (owned by the shell) or null.
const CHAR16* LookupEnvironmentVariable(const CHAR16* name);
// The current directory of a mapping, or of the current mapping for null (owned by the shell).
const CHAR16* LookupCurrentDirectory(const CHAR16* mapping);
// Whether Ctrl-C was pressed. The signal stays pending: a command that tests it in a loop and
// again for its result sees the same break; only the script runner and the prompt loop clear it.
bool ExecutionBreakPending();

// Writes the text, without its terminator, to the running command's standard output.
Result<> WriteToStdOut(WideView text);

// The file operations of the table.
Pooled<EFI_FILE_INFO> MappedGetFileInfo(SHELL_FILE_HANDLE file);
Result<> MappedReadFile(SHELL_FILE_HANDLE file, UINTN* size, void* buffer);
Result<> MappedWriteFile(SHELL_FILE_HANDLE file, UINTN* size, void* buffer);
Result<> MappedCloseFile(SHELL_FILE_HANDLE file);
Result<> MappedDeleteFile(SHELL_FILE_HANDLE file);
Result<UINT64> MappedGetFileSize(SHELL_FILE_HANDLE file);
Result<UINT64> MappedGetPosition(SHELL_FILE_HANDLE file);
Result<> MappedSetPosition(SHELL_FILE_HANDLE file, UINT64 position);
