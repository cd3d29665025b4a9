// Registering the script-control commands.
#include "shell/commands/level1/level1.h"

#include "shell/commands/level1/else_manual.h"
#include "shell/commands/level1/endfor_manual.h"
#include "shell/commands/level1/endif_manual.h"
#include "shell/commands/level1/exit_manual.h"
#include "shell/commands/level1/for_manual.h"
#include "shell/commands/level1/goto_manual.h"
#include "shell/commands/level1/if_manual.h"
#include "shell/commands/level1/level1_messages.h"
#include "shell/commands/level1/shift_manual.h"
#include "shell/commands/level1/stall_manual.h"

namespace {

constexpr EFI_GUID kLevel1PackageList = {
    0xDEC5DAA4, 0x6781, 0x4820, {0x9C, 0x63, 0xA7, 0xB0, 0xE4, 0xF1, 0xDB, 0x31}};

// Only exit may set "lasterror": the block commands steer the script and leave it alone.
constexpr CommandRow kLevel1Commands[] = {
    {u"stall", BuiltInHandler<kStallCommand>, 24, kStallManual, false},
    {u"for", BuiltInHandler<kForCommand>, 17, kForManual, false},
    {u"goto", BuiltInHandler<kGotoCommand>, 19, kGotoManual, false},
    {u"if", BuiltInHandler<kIfCommand>, 21, kIfManual, false},
    {u"shift", BuiltInHandler<kShiftCommand>, 22, kShiftManual, false},
    {u"exit", BuiltInHandler<kExitCommand>, 16, kExitManual, true},
    {u"else", BuiltInHandler<kElseCommand>, 23, kElseManual, false},
    {u"endif", BuiltInHandler<kEndIfCommand>, 20, kEndifManual, false},
    {u"endfor", BuiltInHandler<kEndForCommand>, 18, kEndforManual, false},
};

}  // namespace

constinit const CommandSet kLevel1CommandSet = {.package_list = kLevel1PackageList,
                                                .messages = kLevel1Messages,
                                                .manual_name = kShellCommandsManual,
                                                .profile = u"",
                                                .commands = kLevel1Commands,
                                                .aliases = {}};
