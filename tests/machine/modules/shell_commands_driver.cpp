// A DXE driver for the test image that adds the test commands of tests/support to the shell
// through the dynamic command protocol, one handle each, as the host machine does; the shell
// transcripts then run unchanged in QEMU. The pool command is the test image's alone.
#include "base/entry/module_entry.h"
#include "tests/machine/modules/pool_watch.h"
#include "tests/support/shell_test_commands.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* const commands[] = {
      WordsCommand(), ReadInCommand(), FailCommand(), ApiCommand(), LinesCommand(), PoolCommand()};
  for (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command : commands) {
    EFI_HANDLE handle = nullptr;
    const EFI_STATUS status = system->BootServices->InstallProtocolInterface(
        &handle, const_cast<EFI_GUID*>(&EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID),
        EFI_NATIVE_INTERFACE, command);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
