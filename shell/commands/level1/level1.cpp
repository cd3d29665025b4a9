// Registering the script-control commands.
#include "shell/commands/level1/level1.h"

#include "shell/commands/level1/level1_messages.h"
#include "shell/lib/string_package.h"

namespace {

constexpr UINT16 kExitHelpId = 16;
constexpr EFI_GUID kLevel1PackageList = {
    0xDEC5DAA4, 0x6781, 0x4820, {0x9C, 0x63, 0xA7, 0xB0, 0xE4, 0xF1, 0xDB, 0x31}};

}  // namespace

Result<> RegisterLevel1Commands(CommandRegistry& registry, EFI_HANDLE image) {
  EFI_HII_HANDLE strings = PublishMessageTable(kLevel1PackageList, image, kLevel1Messages);
  return registry.AddCommandEntry({.Name = u"exit",
                                   .Handler = BuiltInHandler<kExitCommand>,
                                   .ManualName = kShellCommandsManual,
                                   .CanAffectLastError = true,
                                   .HelpId = kExitHelpId},
                                  u"", strings);
}
