// The built-in command sets of this shell, in the order they are registered.
#include "shell/app/shell.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/level1/level1.h"
#include "shell/commands/level3/level3.h"
#include "shell/commands/network1/network1.h"

Result<> RegisterCommandSets(CommandRegistry& registry, EFI_HANDLE image) {
  // Memory that runs out here would leave a shell without some of its commands, perhaps without
  // exit; it does not start instead.
  TRY(RegisterLevel1Commands(registry, image));
  TRY(RegisterLevel3Commands(registry, image));
  TRY(RegisterDebug1Commands(registry, image));
  return RegisterNetwork1Commands(registry, image);
}
