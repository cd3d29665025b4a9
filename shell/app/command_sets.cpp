// The built-in command sets of this shell, in the order they are registered.
#include "shell/app/shell.h"
#include "shell/commands/bcfg/bcfg.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/level1/level1.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level3/level3.h"
#include "shell/commands/network1/network1.h"

Result<> RegisterCommandSets(CommandRegistry& registry, EFI_HANDLE image) {
  // Memory that runs out here would leave a shell without some of its commands, perhaps without
  // exit; it does not start instead.
  for (const CommandSet* set : {&kLevel2CommandSet, &kLevel1CommandSet, &kLevel3CommandSet,
                                &kDriver1CommandSet, &kDebug1CommandSet}) {
    TRY(RegisterCommandSet(registry, image, *set));
  }
  // bcfg belongs with the Debug1 set; under "Install1" only when that set is absent.
  TRY(RegisterBcfgCommand(registry, image, u"Debug1"));
  TRY(RegisterBcfgCommand(registry, image, u"Install1"));
  return RegisterCommandSet(registry, image, kNetwork1CommandSet);
}

Result<Vector<WideString>> Shell::BuiltInCommandNames() const {
  Vector<WideString> names;
  for (const CommandEntry& command : registry_.Commands()) {
    WideString name = TRY(WideString::From(command.Name));
    TRY(names.Append(std::move(name)));
  }
  return names;
}
