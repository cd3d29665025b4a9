// hexedit [[-f] filename | -d diskname offset size | -m address size]: the full-screen hex
// editor.
#pragma once

#include "shell/lib/command.h"

extern const CommandSpec kHexEditCommand;
