// The messages of the console and help commands, by name.
#pragma once

#include <span>

#include "shell/lib/output.h"

enum class Level3 : UINT16 {
  kTooManyArguments = 2,
  kTooFewArguments = 3,
  kInvalidArgument = 4,
  kUnknownFlag = 5,
  kAccessDenied = 6,
  kDoesNotExist = 7,
  kStatus = 8,
  kParametersConflict = 9,
  kFlagsConflict = 10,
  kCannotOpenFile = 11,
  kFileNotFound = 12,
  kIsDirectory = 13,
  kShellCommand = 14,
  kOutsideScript = 15,
  kOperationFailed = 16,
  kShellVersion = 17,
  kShortVersion = 18,
  kUefiVersion = 19,
  kLine = 20,
  kEchoOn = 21,
  kEchoOff = 22,
  kPauseQuestion = 23,
  kNoHelp = 24,
  kBadHelp = 25,
  kSpecialHeading = 26,
  kSpecialTable = 27,
  kHelpUsage = 28,
  kAliasLine = 29,
  kMonotonicCount = 30,
  kAttributeRow = 31,
};

inline constexpr MessageText kLevel3Messages[] = {
    {Level3::kTooManyArguments, u"%H%s%N: Too many arguments\r\n"},
    {Level3::kTooFewArguments, u"%H%s%N: Too few arguments\r\n"},
    {Level3::kInvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Level3::kUnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Level3::kAccessDenied, u"%H%s%N: Access denied.\r\n"},
    {Level3::kDoesNotExist, u"%H%s%N: '%H%s%N' does not exist.\r\n"},
    {Level3::kStatus, u"%H%s%N: Status: %r\r\n"},
    {Level3::kParametersConflict, u"%H%s%N: Parameters conflict\r\n"},
    {Level3::kCannotOpenFile, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {Level3::kFileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {Level3::kIsDirectory, u"%H%s%N: '%H%s%N' is a directory\r\n"},
    {Level3::kFlagsConflict, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
    {Level3::kShellCommand, u"ShellCommand,\"%s\"\r\n"},
    {Level3::kOutsideScript, u"The command '%H%s%N' is not allowed outside of a script\r\n"},
    {Level3::kOperationFailed, u"%H%s%N: Operation was not successful on '%H%s%N'\r\n"},
    {Level3::kShellVersion, u"UEFI %s Shell v%d.%d\r\n"},
    {Level3::kShortVersion, u"%d.%d\r\n"},
    {Level3::kUefiVersion, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
    {Level3::kLine, u"%s\r\n"},
    {Level3::kEchoOn, u"Echo is on.\r\n"},
    {Level3::kEchoOff, u"Echo is off.\r\n"},
    {Level3::kPauseQuestion, u"Enter 'q' to quit, any other key to continue:\r\n"},
    {Level3::kNoHelp, u"No help could be found for command '%B%s%N'.\r\n"},
    {Level3::kBadHelp, u"The help data for command '%B%s%N' was incorrect format.\r\n"},
    {Level3::kSpecialHeading,
     u"Character    Description\r\n---------    ---------------------------------------------- "
     u"\r\n"},
    {Level3::kSpecialTable,
     u"<newline>    Ends a command line.\r\n"
     u"<space>      Ends an argument, if it is not in a quotation.\r\n"
     u"#            Starts a comment.\r\n"
     u">            Used for output redirection.\r\n"
     u"<            Used for input redirection.\r\n"
     u"|            Used for pipe command support.\r\n"
     u"%            Used to delimit a variable or an argument.\r\n"
     u"\"            Used to delimit a quotation.\r\n"
     u"^            Prevents the next character from being\r\n"
     u"             interpreted as having special meaning.\r\n"
     u"             Can be used inside quoted strings.\r\n"
     u"*, ?, [, ]   Wildcards to specify multiple similar file names.\r\n"},
    {Level3::kHelpUsage,
     u"%N\r\nHelp usage:help [%Hcmd%N|%Hpattern%N|%Hspecial%N] [%H-usage%N] [%H-verbose%N] "
     u"[%H-section name%N][%H-b%N]\r\n"},
    {Level3::kAliasLine, u"%1c %10s:%s\r\n"},
    {Level3::kMonotonicCount, u"%016Lx\r\n"},
    {Level3::kAttributeRow, u"ConOutAttribInfo,\"%d\",\"%d\",\"%d\"\r\n"},
};

constexpr std::span<const MessageText> MessagesOf(Level3) { return kLevel3Messages; }

inline void PrintLevel3Unknown(WideView command, WideView word) {
  (void)Print(Level3::kUnknownFlag, command, word);
}
