// The shell's command registry and the state its commands share: every built-in command in one
// list kept in collation order, the built-in aliases, the profile names of the command sets, and
// the exit request. Dynamic commands of other drivers are asked for at each look-up, never
// copied.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/core/alias_store.h"
#include "shell/core/expansion.h"
#include "shell/lib/collation.h"
#include "uefi/hii.h"
#include "uefi/shell.h"

// What a built-in command's handler is called with, as the dynamic commands are.
using CommandHandler = SHELL_STATUS (*)(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

struct CommandEntry {
  WideString Name;
  CommandHandler Handler;
  // The base name of the set's manual file ("ShellCommands"), to which ".man" is added.
  WideView ManualName;
  // After the command ran, its status goes into "lasterror".
  bool CanAffectLastError;
  EFI_HII_HANDLE HiiHandle;
  UINT16 HelpId;
  // The command's manual page as the set carries it: the text of its .man file.
  ByteView ManualPage;
};

struct AliasEntry {
  WideString Command;
  WideString Alias;
};

// The EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL instances of the handle database.
class DynamicCommands {
 public:
  // The first instance, in handle order, whose CommandName matches without regard to case.
  virtual EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* LookupDynamicCommand(WideView name) const = 0;

 protected:
  ~DynamicCommands() = default;
};

struct CommandRegistration {
  WideView Name;
  CommandHandler Handler;
  WideView ManualName;
  bool CanAffectLastError;
  UINT16 HelpId;
  ByteView ManualPage;
};

class CommandRegistry final : public CommandNames, public BuiltInAliases {
 public:
  CommandRegistry(const TextCollation& collation, const DynamicCommands* dynamic)
      : collation_(collation), dynamic_(dynamic) {}

  // EFI_ALREADY_STARTED when a built-in or dynamic command of that name exists.
  Result<> AddCommandEntry(const CommandRegistration& command, WideView profile,
                           EFI_HII_HANDLE hii_handle);
  Result<> AddAliasEntry(WideView command, WideView alias);

  const CommandEntry* FindCommand(WideView name) const;
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* LookupDynamicCommand(WideView name) const {
    return dynamic_ != nullptr ? dynamic_->LookupDynamicCommand(name) : nullptr;
  }
  bool IsCommandRegistered(WideView name) const override;
  bool MatchesAliasEntry(WideView text) const override;

  std::span<const CommandEntry> Commands() const { return commands_; }
  std::span<const AliasEntry> Aliases() const { return aliases_; }
  // ";" followed by each profile name and ';', or empty while no set named one.
  WideView Profiles() const { return profiles_; }
  const TextCollation& Collation() const { return collation_; }

  // --- The exit request ---------------------------------------------------------------------

  // Stores the code and toggles the request: a second call cancels the first. The script-only
  // flag goes on with the request and off when it is cancelled.
  void RequestShellExit(bool script_only, UINT64 code);
  bool ExitRequested() const { return exit_requested_; }
  bool ScriptOnlyExit() const { return script_only_; }
  UINT64 ExitCode() const { return exit_code_; }

 private:
  Result<> AddProfile(WideView profile);

  const TextCollation& collation_;
  const DynamicCommands* dynamic_;
  Vector<CommandEntry> commands_;
  Vector<AliasEntry> aliases_;
  WideString profiles_;
  bool exit_requested_ = false;
  bool script_only_ = false;
  UINT64 exit_code_ = 0;
};
