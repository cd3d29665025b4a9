// Registering the network commands.
#include "shell/commands/network1/network1.h"

#include "shell/commands/network1/ifconfig_manual.h"
#include "shell/commands/network1/network1_messages.h"
#include "shell/commands/network1/ping_manual.h"
#include "shell/lib/string_package.h"

namespace {

constexpr UINT16 kPingHelpId = 51;
constexpr UINT16 kIfconfigHelpId = 52;
constexpr WideView kShellCommandsManual = u"ShellCommands";
constexpr EFI_GUID kNetwork1PackageList = {
    0xB963186C, 0x412E, 0x4DB2, {0x95, 0x69, 0xC6, 0xEE, 0xE8, 0xEB, 0x8B, 0x5F}};

}  // namespace

Result<> RegisterNetwork1Commands(CommandRegistry& registry, EFI_HANDLE image) {
  EFI_HII_HANDLE strings = PublishMessageTable(kNetwork1PackageList, image, kNetwork1Messages);
  TRY(registry.AddCommandEntry({.Name = u"ping",
                                .Handler = BuiltInHandler<kPingCommand>,
                                .ManualName = kShellCommandsManual,
                                .CanAffectLastError = true,
                                .HelpId = kPingHelpId,
                                .ManualPage = kPingManual},
                               u"", strings));
  return registry.AddCommandEntry({.Name = u"ifconfig",
                                   .Handler = BuiltInHandler<kIfconfigCommand>,
                                   .ManualName = kShellCommandsManual,
                                   .CanAffectLastError = true,
                                   .HelpId = kIfconfigHelpId,
                                   .ManualPage = kIfconfigManual},
                                  u"", strings);
}
