// A DXE driver for the test image that adds the test commands of tests/support to the shell
// through the dynamic command protocol, one handle each, as the host machine does; the shell
// transcripts then run unchanged in QEMU. The pool command, the test image's alone, comes only
// with the fw_cfg item "opt/zera-test/pool", so that it shows in no other test's command list.
#include "base/entry/module_entry.h"
#include "pei/lib/fw_cfg.h"
#include "tests/machine/modules/pool_watch.h"
#include "tests/support/shell_test_commands.h"

namespace {

EFI_STATUS Install(EFI_SYSTEM_TABLE* system, EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command) {
  EFI_HANDLE handle = nullptr;
  return system->BootServices->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID),
      EFI_NATIVE_INTERFACE, command);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* const commands[] = {
      WordsCommand(), ReadInCommand(), FailCommand(), ApiCommand(), LinesCommand()};
  for (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command : commands) {
    if (const EFI_STATUS status = Install(system, command); EFI_ERROR(status)) return status;
  }
  if (pei::FwCfgLookupItem(pei::FwCfgDetect(), "opt/zera-test/pool").has_value()) {
    return Install(system, PoolCommand());
  }
  return EFI_SUCCESS;
}
