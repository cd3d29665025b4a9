// The interfaces of the older shell, which a command falls back to when it runs under such a
// shell instead of one with EFI_SHELL_PROTOCOL. They were never published as a standard; this
// is our own layout, holding the members the support library calls. The identification GUID
// inside the environment tells a real instance from anything else installed under its GUID.
#pragma once

#include "uefi/device_path.h"
#include "uefi/file.h"
#include "uefi/loaded_image.h"
#include "uefi/shell.h"

inline constexpr EFI_GUID SHELL_ENVIRONMENT2_PROTOCOL_GUID = {
    0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID SHELL_INTERFACE_PROTOCOL_GUID = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID SHELL_ENVIRONMENT2_IDENTIFICATION = {
    0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87}};

// One file of the older shell's wild-card expansion.
struct SHELL_LEGACY_FILE_ARG {
  EFI_LIST_ENTRY Link;
  EFI_STATUS Status;
  EFI_FILE_PROTOCOL* Handle;
  CHAR16* FullName;
  CHAR16* FileName;
  EFI_FILE_INFO* Info;
};

struct SHELL_ENVIRONMENT2 {
  EFI_GUID Identification;
  // The value of a variable, owned by the older shell; null when unset.
  CHAR16*(EFIAPI* GetEnv)(const CHAR16* Name);
  // The current directory of a mapping (null: of the current mapping).
  CHAR16*(EFIAPI* CurDir)(const CHAR16* Mapping);
  BOOLEAN(EFIAPI* GetExecutionBreak)();
  // A new pool device path for a shell path, or null.
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* NameToPath)(const CHAR16* Path);
  // Opens every file that matches the pattern into the list (whose head the caller made).
  EFI_STATUS(EFIAPI* FileMetaArg)(const CHAR16* Pattern, EFI_LIST_ENTRY* ListHead);
  EFI_STATUS(EFIAPI* FreeFileList)(EFI_LIST_ENTRY* ListHead);
};

struct SHELL_INTERFACE {
  EFI_HANDLE ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL* Info;
  CHAR16** Argv;
  UINTN Argc;
  // The words before redirection was taken out; none when nothing was redirected.
  CHAR16** RedirArgv;
  UINTN RedirArgc;
  EFI_FILE_PROTOCOL* StdIn;
  EFI_FILE_PROTOCOL* StdOut;
  EFI_FILE_PROTOCOL* StdErr;
};
