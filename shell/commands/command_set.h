// A built-in command set as it declares itself: the package list its messages are published
// under, the manual file and profile its commands carry, and its commands and aliases as rows.
#pragma once

#include <span>

#include "shell/core/registry.h"
#include "shell/lib/output.h"

// "ShellCommands": the manual file of the level sets, bcfg and the network set.
inline constexpr WideView kShellCommandsManual = u"ShellCommands";

struct CommandRow {
  WideView name;
  CommandHandler handler;
  UINT16 help_id;
  ByteView manual;
  // After the command ran, its status goes into "lasterror".
  bool sets_last_error = true;
};

struct AliasRow {
  WideView alias;
  WideView command;
};

struct CommandSet {
  EFI_GUID package_list;
  std::span<const MessageText> messages;
  // The base name of the manual file ("ShellCommands").
  WideView manual_name;
  // The name the set adds to "profiles"; empty for none.
  WideView profile;
  std::span<const CommandRow> commands;
  std::span<const AliasRow> aliases;
};

// The set's messages go into the HII database on the image's handle when there is one; then its
// commands and its aliases are added in the order of their rows.
Result<> RegisterCommandSet(CommandRegistry& registry, EFI_HANDLE image, const CommandSet& set);
