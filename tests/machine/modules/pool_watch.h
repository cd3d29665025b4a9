// The test image's pool command, which follows and fails the shell's pool allocations.
#pragma once

#include "uefi/shell.h"

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* PoolCommand();
