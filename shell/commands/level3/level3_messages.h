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
  kCannotOpenFile = 11,
  kFileNotFound = 12,
  kIsDirectory = 13,
  kEchoOn = 21,
  kEchoOff = 22,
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
    {Level3::kEchoOn, u"Echo is on.\r\n"},
    {Level3::kEchoOff, u"Echo is off.\r\n"},
};

constexpr std::span<const MessageText> MessagesOf(Level3) { return kLevel3Messages; }

inline void PrintLevel3Unknown(WideView command, WideView word) {
  (void)Print(Level3::kUnknownFlag, command, word);
}
