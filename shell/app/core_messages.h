// The messages of the shell core, by name.
#pragma once

#include <span>

#include "shell/lib/output.h"

enum class Core : UINT16 {
  kPromptWithDirectory = 2,
  kBadStartupArgument = 3,
  kPrompt = 4,
  kStartupCountdown = 5,
  kPressEnter = 6,
  kPageBreak = 7,
  kNotRecognized = 8,
  kLineEnd = 9,
  kCommandError = 10,
  kScriptError = 11,
  kNotMapping = 12,
  kBadPipe = 13,
  kRedirectFailed = 14,
  kRedundantRedirection = 15,
  kBanner = 16,
  kSupplier = 17,
  kFirmwareVersion = 18,
  kNoTextInputEx = 19,
  kNotApplication = 20,
};

inline constexpr MessageText kCoreMessages[] = {
    {Core::kPromptWithDirectory, u"%E%s\\> %N"},
    {Core::kBadStartupArgument, u"The argument '%B%s%N' is incorrect.\r\n"},
    {Core::kPrompt, u"%EShell> %N"},
    {Core::kStartupCountdown,
     u"%NPress %HESC%N in %d seconds to skip %Estartup.nsh%N or any other key to continue."},
    {Core::kPressEnter, u"%NPress ENTER to continue:%E"},
    {Core::kPageBreak, u"%NPress ENTER to continue or 'Q' break:%E"},
    {Core::kNotRecognized,
     u"%N'%E%s%N' is not recognized as an internal or external command, operable program, or "
     u"script file.\r\n"},
    {Core::kLineEnd, u"\r\n"},
    {Core::kCommandError, u"%NCommand Error Status: %r\r\n"},
    {Core::kScriptError, u"%NScript Error Status: %r (line number %d)\r\n"},
    {Core::kNotMapping, u"%N'%B%s%N' is not a valid mapping.\r\n"},
    {Core::kBadPipe, u"Invalid use of pipe (%B|%N).\r\n"},
    {Core::kRedirectFailed, u"Unable to redirect file.\r\n"},
    {Core::kRedundantRedirection, u"Redundant redirection specified.\r\n"},
    {Core::kBanner, u"UEFI %s Shell v%d.%d\r\n"},
    {Core::kSupplier, u"%s\r\n"},
    {Core::kFirmwareVersion, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
    {Core::kNoTextInputEx,
     u"No SimpleTextInputEx was found. CTRL-based features are not usable.\r\n"},
    {Core::kNotApplication, u"The image is not an application.\r\n"},
};

constexpr std::span<const MessageText> MessagesOf(Core) { return kCoreMessages; }
