// The Shell application's entry: the session from start to exit.
#include "base/entry/module_entry.h"
#include "shell/app/shell.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return ShellImageEntry(image_handle, system_table);
}
