// The messages of the script-control commands, by name.
#pragma once

#include <span>

#include "shell/lib/output.h"

enum class Level1 : UINT16 {
  kOutsideScript = 2,
  kUnknownFlag = 3,
  kBadArgumentAtLine = 4,
  kBadIndexVariable = 5,
  kTooFewArguments = 6,
  kTooManyArguments = 7,
  kInvalidArgument = 8,
  kThenNotLast = 9,
  kSyntaxAfterWord = 10,
  kSyntaxAfterAnalyzing = 11,
  kNoMatchingTag = 12,
  kNoBinaryOperator = 13,
  kSyntaxAfter = 14,
  kStallFailed = 15,
};

inline constexpr MessageText kLevel1Messages[] = {
    {Level1::kOutsideScript, u"The command '%H%s%N' is incorrect outside of a script\r\n"},
    {Level1::kUnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Level1::kBadArgumentAtLine, u"The argument '%B%s%N' is incorrect. Line: %d\r\n"},
    {Level1::kBadIndexVariable, u"The script's Indexvar '%B%s%N' is incorrect\r\n"},
    {Level1::kTooFewArguments, u"%H%s%N: Too few arguments\r\n"},
    {Level1::kTooManyArguments, u"%H%s%N: Too many arguments\r\n"},
    {Level1::kInvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Level1::kThenNotLast, u"%H%s%N: Then cannot be followed by anything\r\n"},
    {Level1::kSyntaxAfterWord, u"%H%s%N: Syntax after '%H%s%N' is incorrect\r\n"},
    {Level1::kSyntaxAfterAnalyzing, u"Syntax after analyzing %s\r\n"},
    {Level1::kNoMatchingTag, u"No matching '%H%s%N' for '%H%s%N' statement found. Line: %d\r\n"},
    {Level1::kNoBinaryOperator, u"Binary operator not found first in '%H%s%N'\r\n"},
    {Level1::kSyntaxAfter, u"Syntax after %s\r\n"},
    {Level1::kStallFailed, u"%H%s%N: BootService Stall() failed\r\n"},
};

constexpr std::span<const MessageText> MessagesOf(Level1) { return kLevel1Messages; }

inline void PrintLevel1Unknown(WideView command, WideView word) {
  (void)Print(Level1::kUnknownFlag, command, word);
}
