// Registering the console and help commands.
#include "shell/commands/level3/level3.h"

#include "shell/commands/level3/echo_manual.h"
#include "shell/commands/level3/level3_messages.h"
#include "shell/lib/string_package.h"

namespace {

constexpr UINT16 kEchoHelpId = 35;
constexpr WideView kShellCommandsManual = u"ShellCommands";
constexpr EFI_GUID kLevel3PackageList = {
    0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

}  // namespace

Result<> RegisterLevel3Commands(CommandRegistry& registry, EFI_HANDLE image) {
  EFI_HII_HANDLE strings = PublishMessageTable(kLevel3PackageList, image, kLevel3Messages);
  TRY(registry.AddCommandEntry({.Name = u"echo",
                                .Handler = BuiltInHandler<kEchoCommand>,
                                .ManualName = kShellCommandsManual,
                                .CanAffectLastError = false,
                                .HelpId = kEchoHelpId,
                                .ManualPage = kEchoManual},
                               u"", strings));
  return registry.AddAliasEntry(u"type", u"cat");
}
