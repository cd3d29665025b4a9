// Registering the console and help commands.
#include "shell/commands/level3/level3.h"

#include "shell/commands/level3/alias_manual.h"
#include "shell/commands/level3/cls_manual.h"
#include "shell/commands/level3/echo_manual.h"
#include "shell/commands/level3/getmtc_manual.h"
#include "shell/commands/level3/help_manual.h"
#include "shell/commands/level3/level3_messages.h"
#include "shell/commands/level3/pause_manual.h"
#include "shell/commands/level3/touch_manual.h"
#include "shell/commands/level3/type_manual.h"
#include "shell/commands/level3/ver_manual.h"

namespace {

constexpr EFI_GUID kLevel3PackageList = {
    0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

// All but echo set "lasterror".
constexpr CommandRow kLevel3Commands[] = {
    {u"type", BuiltInHandler<kTypeCommand>, 39, kTypeManual},
    {u"touch", BuiltInHandler<kTouchCommand>, 38, kTouchManual},
    {u"ver", BuiltInHandler<kVerCommand>, 40, kVerManual},
    {u"alias", BuiltInHandler<kAliasCommand>, 33, kAliasManual},
    {u"cls", BuiltInHandler<kClsCommand>, 34, kClsManual},
    {u"echo", BuiltInHandler<kEchoCommand>, 35, kEchoManual, false},
    {u"pause", BuiltInHandler<kPauseCommand>, 37, kPauseManual},
    {u"getmtc", BuiltInHandler<kGetMtcCommand>, 36, kGetmtcManual},
    {u"help", BuiltInHandler<kHelpCommand>, 32, kHelpManual},
};

constexpr AliasRow kLevel3Aliases[] = {{u"cat", u"type"}};

}  // namespace

constinit const CommandSet kLevel3CommandSet = {.package_list = kLevel3PackageList,
                                                .messages = kLevel3Messages,
                                                .manual_name = kShellCommandsManual,
                                                .profile = u"",
                                                .commands = kLevel3Commands,
                                                .aliases = kLevel3Aliases};
