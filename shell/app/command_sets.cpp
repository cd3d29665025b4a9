// The built-in command sets of this shell, in the order they are registered.
#include "shell/app/shell.h"
#include "shell/commands/level1/level1.h"
#include "shell/commands/level3/level3.h"

void RegisterCommandSets(CommandRegistry& registry) {
  // A set that cannot be registered leaves the shell without those commands; it starts anyway.
  (void)RegisterLevel1Commands(registry);
  (void)RegisterLevel3Commands(registry);
}
