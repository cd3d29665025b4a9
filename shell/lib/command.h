// The one prologue every built-in command runs: it finds the shell's interfaces, parses the
// command's words against its option table, reports an unknown option with the set's message,
// and hands the parsed arguments to the command's own function. A command is declared once:
//
//   constexpr CommandOptionSpec kEchoOptions[] = {{u"-on", OptionFlag}, {u"-off", OptionFlag}};
//   SHELL_STATUS RunEcho(CommandContext& context);
//   constexpr CommandSpec kEcho = {.Name = u"echo", .Options = kEchoOptions,
//                                  .AllowNumbers = true, .UnknownOption = PrintLevel3Unknown,
//                                  .Run = RunEcho};
//   ... CommandRegistration{.Name = u"echo", .Handler = BuiltInHandler<kEcho>, ...}
#pragma once

#include <span>

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/lib/collation.h"
#include "shell/lib/option_parser.h"
#include "shell/lib/protocol_names.h"
#include "uefi/shell.h"

struct ScriptFrame;

// What the shell offers its built-in commands beyond the shell protocol.
class BuiltInServices : public PageBreakSwitch {
 public:
  virtual const TextCollation& Collation() const = 0;
  // Stores the code and toggles the request; with `script_only` it ends the running script.
  virtual void RequestShellExit(bool script_only, UINT64 code) = 0;
  // Whether script lines are echoed before they run.
  virtual bool& ScriptEcho() = 0;
  virtual bool BatchIsActive() const = 0;
  // The script that runs now, whose lines the script-control commands move through; null at the
  // prompt.
  virtual ScriptFrame* CurrentScript() = 0;
  // The session's handle numbers, which stay the same from one command to the next.
  virtual HandleIndex& Handles() = 0;
  // The names of the built-in commands, in the order they were registered.
  virtual Result<Vector<WideString>> BuiltInCommandNames() const = 0;
  // The mappings made again from the devices there are, as at start-up.
  virtual Result<> RebuildMappings() = 0;
  // File systems that have no mapping yet get the next default name and their consistent one.
  virtual Result<> MapNewFileSystems() = 0;
  // After every controller was disconnected and the consoles connected again, their devices are
  // new: the session's console and input follow them.
  virtual void ReattachConsoles() = 0;
  // Whether the text names one of the aliases the command sets registered.
  virtual bool IsBuiltInAlias(WideView alias) const = 0;
  // While a full-screen editor runs, Ctrl-S is its save key and does not hold the output; the
  // hold is released when the editor ends.
  virtual void SetFullScreenEditor(bool running) = 0;

 protected:
  ~BuiltInServices() = default;
};

// The running shell registers itself; until then no built-in command runs.
void SetBuiltInServices(BuiltInServices* services);

struct CommandContext {
  WideView Name;
  const ParsedArguments& Arguments;
  BuiltInServices& Shell;
  // The words as the shell split them, the command name first, for commands that read their
  // words as typed.
  std::span<const CHAR16* const> Words;
  // The words held an unknown option, already reported (see ContinuesAfterUnknownOption).
  bool UnknownOptionSeen = false;
};

struct CommandSpec {
  WideView Name;
  std::span<const CommandOptionSpec> Options;
  // A word such as -5 is a value or positional word, not an option.
  bool AllowNumbers;
  // Prints the set's unknown-flag message: the command's name, then the word.
  void (*UnknownOption)(WideView command, WideView word);
  // Answers any other parser failure (running out of memory) with the command's status; without
  // it the command ends silently with SHELL_SUCCESS.
  SHELL_STATUS (*ParseFailed)(WideView command, EFI_STATUS status) = nullptr;
  SHELL_STATUS (*Run)(CommandContext& context);
  // The words are not parsed against the table: the command reads them as typed (an `if`
  // condition may hold "/i" as an operand).
  bool ReadsWordsAsTyped = false;
  // After the unknown-option message the command still runs, with no parsed words.
  bool ContinuesAfterUnknownOption = false;
};

SHELL_STATUS RunCommand(const CommandSpec& spec);

// The ParseFailed answer of commands whose parser running out of memory is their failure too.
inline SHELL_STATUS OutOfResourcesOnParseFailure(WideView, EFI_STATUS status) {
  return status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}

// The handler the registry calls for a command declared as a CommandSpec.
template <const CommandSpec& kSpec>
SHELL_STATUS BuiltInHandler(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return RunCommand(kSpec);
}

// A failing UEFI status as a command's result: the status without its error bit.
constexpr SHELL_STATUS ShellStatusOf(EFI_STATUS status) {
  return static_cast<SHELL_STATUS>(status & ~EncodeError(0));
}
