// Registering the file, clock and environment commands.
#include "shell/commands/level2/level2.h"

#include "shell/commands/level2/attrib_manual.h"
#include "shell/commands/level2/cd_manual.h"
#include "shell/commands/level2/cp_manual.h"
#include "shell/commands/level2/date_manual.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/load_manual.h"
#include "shell/commands/level2/ls_manual.h"
#include "shell/commands/level2/map_manual.h"
#include "shell/commands/level2/mkdir_manual.h"
#include "shell/commands/level2/mv_manual.h"
#include "shell/commands/level2/parse_manual.h"
#include "shell/commands/level2/reset_manual.h"
#include "shell/commands/level2/rm_manual.h"
#include "shell/commands/level2/set_manual.h"
#include "shell/commands/level2/time_manual.h"
#include "shell/commands/level2/timezone_manual.h"
#include "shell/commands/level2/vol_manual.h"

namespace {

constexpr EFI_GUID kLevel2PackageList = {
    0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// All but set set "lasterror".
constexpr CommandRow kLevel2Commands[] = {
    {u"attrib", BuiltInHandler<kAttribCommand>, 135, kAttribManual},
    {u"cd", BuiltInHandler<kCdCommand>, 136, kCdManual},
    {u"cp", BuiltInHandler<kCpCommand>, 137, kCpManual},
    {u"load", BuiltInHandler<kLoadCommand>, 149, kLoadManual},
    {u"map", BuiltInHandler<kMapCommand>, 138, kMapManual},
    {u"mkdir", BuiltInHandler<kMkdirCommand>, 139, kMkdirManual},
    {u"mv", BuiltInHandler<kMvCommand>, 140, kMvManual},
    {u"parse", BuiltInHandler<kParseCommand>, 141, kParseManual},
    {u"reset", BuiltInHandler<kResetCommand>, 142, kResetManual},
    {u"set", BuiltInHandler<kSetCommand>, 144, kSetManual, false},
    {u"ls", BuiltInHandler<kLsCommand>, 148, kLsManual},
    {u"rm", BuiltInHandler<kRmCommand>, 143, kRmManual},
    {u"vol", BuiltInHandler<kVolCommand>, 150, kVolManual},
    {u"date", BuiltInHandler<kDateCommand>, 145, kDateManual},
    {u"time", BuiltInHandler<kTimeCommand>, 146, kTimeManual},
    {u"timezone", BuiltInHandler<kTimezoneCommand>, 147, kTimezoneManual},
};

constexpr AliasRow kLevel2Aliases[] = {
    {u"copy", u"cp"}, {u"mount", u"map"}, {u"ren", u"mv"},     {u"move", u"mv"},    {u"dir", u"ls"},
    {u"del", u"rm"},  {u"md", u"mkdir"},  {u"cd..", u"cd .."}, {u"cd\\", u"cd \\"},
};

}  // namespace

constinit const CommandSet kLevel2CommandSet = {.package_list = kLevel2PackageList,
                                                .messages = kLevel2Messages,
                                                .manual_name = kShellCommandsManual,
                                                .profile = u"",
                                                .commands = kLevel2Commands,
                                                .aliases = kLevel2Aliases};
