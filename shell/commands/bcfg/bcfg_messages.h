// The messages of the boot-option editor, by name.
#pragma once

#include <span>

#include "shell/lib/output.h"

enum class Bcfg : UINT16 {
  kNoMemory = 2,
  kUnknownFlag = 3,
  kMissingFlagValue = 4,
  kInvalidArgument = 5,
  kChooseTarget = 6,
  kHotKeyNeedsBoot = 7,
  kTooFewArguments = 8,
  kTooManyArguments = 9,
  kCannotOpenFile = 10,
  kFileNotFound = 11,
  kAllocationFailed = 12,
  kCannotWrite = 13,
  kCannotRead = 14,
  kCorrupt = 15,
  kNoDevicePath = 16,
  kManyFiles = 17,
  kFileNotOpened = 18,
  kNoFileDevicePath = 19,
  kNoFreeNumber = 20,
  kTarget = 21,
  kCannotSet = 22,
  kNoFreeKey = 23,
  kNumberLimit = 24,
  kNoOptions = 25,
  kOptionLine = 26,
};

inline constexpr MessageText kBcfgMessages[] = {
    {Bcfg::kNoMemory, u"%H%s%N: Memory is not available.\r\n"},
    {Bcfg::kUnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Bcfg::kMissingFlagValue, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
    {Bcfg::kInvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Bcfg::kChooseTarget, u"%H%s%N: Driver or Boot must be selected.\r\n"},
    {Bcfg::kHotKeyNeedsBoot, u"%H%s%N: Boot must be selected for hot key options.\r\n"},
    {Bcfg::kTooFewArguments, u"%H%s%N: Too few arguments.\r\n"},
    {Bcfg::kTooManyArguments, u"%H%s%N: Too many arguments\r\n"},
    {Bcfg::kCannotOpenFile, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {Bcfg::kFileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {Bcfg::kAllocationFailed, u"%H%s%N: Memory allocation was not successful.\r\n"},
    {Bcfg::kCannotWrite, u"%H%s%N: Unable to write to '%H%s%N'\r\n"},
    {Bcfg::kCannotRead, u"%H%s%N: Unable to read from '%H%s%N'\r\n"},
    {Bcfg::kCorrupt, u"%H%s%N: Variable '%H%s%N' corrupt.\r\n"},
    {Bcfg::kNoDevicePath, u"%H%s%N: The handle [%H%02x%N] does not have DevicePath.\r\n"},
    {Bcfg::kManyFiles, u"%H%s%N: The file '%H%s%N' matches multiple files.\r\n"},
    {Bcfg::kFileNotOpened, u"%H%s%N: The file '%H%s%N' did not open.\r\n"},
    {Bcfg::kNoFileDevicePath, u"%H%s%N: The file '%H%s%N' could not convert to DevPath.\r\n"},
    {Bcfg::kNoFreeNumber, u"%H%s%N: Could not find unused target index.\r\n"},
    {Bcfg::kTarget, u"Target = %04x.\r\n"},
    {Bcfg::kCannotSet, u"%H%s%N: Unable to set %H%s%N\r\n"},
    {Bcfg::kNoFreeKey,
     u"%H%s%N: Cannot create Key#### variable: All the numbers from 0x0000 - 0xFFFF have been "
     u"used.\r\n"},
    {Bcfg::kNumberLimit, u"%H%s%N: Numbers must be under %d.\r\n"},
    {Bcfg::kNoOptions, u"No options found.\r\n"},
    {Bcfg::kOptionLine,
     u"Option: %B%02x%N. Variable: %B%-11s%N\r\n  Desc    - %s\r\n  DevPath - %s\r\n  Optional- "
     u"%c\r\n"},
};

constexpr std::span<const MessageText> MessagesOf(Bcfg) { return kBcfgMessages; }

inline void PrintBcfgUnknown(WideView command, WideView word) {
  (void)Print(Bcfg::kUnknownFlag, command, word);
}
