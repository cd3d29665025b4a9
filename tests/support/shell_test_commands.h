// Commands a test driver adds to the shell through EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, so that
// transcripts can look at what a command receives:
//   words ARGS...   prints each word it got in brackets: [a] [b c]; with -e first, on standard
//                   error
//   readin          copies its standard input to its standard output
//   fail N          returns N as its status
//   api WHAT ...    calls one member of the shell protocol and prints what it answered
//   lines N [-b]    prints N numbered lines, with page break when a second word is given
#pragma once

#include "uefi/shell.h"

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* WordsCommand();
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ReadInCommand();
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* FailCommand();
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ApiCommand();
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* LinesCommand();
