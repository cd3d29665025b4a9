// Commands a test driver adds to the shell through EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, so that
// transcripts can look at what a command receives:
//   words ARGS...   prints each word it got in brackets: [a] [b c]
//   readin          copies its standard input to its standard output
//   fail N          returns N as its status
#pragma once

#include "uefi/shell.h"

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* WordsCommand();
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ReadInCommand();
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* FailCommand();
