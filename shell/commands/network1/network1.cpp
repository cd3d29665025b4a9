// Registering the network commands.
#include "shell/commands/network1/network1.h"

#include "shell/commands/network1/ifconfig_manual.h"
#include "shell/commands/network1/network1_messages.h"
#include "shell/commands/network1/ping_manual.h"

namespace {

constexpr EFI_GUID kNetwork1PackageList = {
    0xB963186C, 0x412E, 0x4DB2, {0x95, 0x69, 0xC6, 0xEE, 0xE8, 0xEB, 0x8B, 0x5F}};

constexpr CommandRow kNetwork1Commands[] = {
    {u"ping", BuiltInHandler<kPingCommand>, 51, kPingManual},
    {u"ifconfig", BuiltInHandler<kIfconfigCommand>, 52, kIfconfigManual},
};

}  // namespace

constinit const CommandSet kNetwork1CommandSet = {.package_list = kNetwork1PackageList,
                                                  .messages = kNetwork1Messages,
                                                  .manual_name = kShellCommandsManual,
                                                  .profile = u"",
                                                  .commands = kNetwork1Commands,
                                                  .aliases = {}};
