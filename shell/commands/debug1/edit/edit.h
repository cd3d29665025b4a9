// edit [file]: the full-screen text editor.
#pragma once

#include "shell/lib/command.h"

extern const CommandSpec kEditCommand;
