// The shell's environment: its variables, kept as UEFI variables of SHELL_VARIABLE_GUID and
// answered from a list in memory that follows the store.
//
// Names are compared exactly, case included. A value is stored without its terminator. A
// volatile variable lasts until the machine resets, a non-volatile one is kept on flash.
#pragma once

#include <span>

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/core/variable_store.h"

inline constexpr EFI_GUID SHELL_VARIABLE_GUID = {
    0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

struct EnvEntry {
  WideString Name;
  WideString Value;
  UINT32 Attributes;
};

struct EnvValue {
  WideString Text;
  UINT32 Attributes;
};

// Every shell variable of the store, in the store's order.
Result<Vector<EnvEntry>> LoadShellVariables(VariableStore& store);

class Environment {
 public:
  explicit Environment(VariableStore& store) : store_(store) {}

  // With -nonest, "nonesting" may be changed like any other variable.
  void AllowNestingChange(bool allowed) { nesting_changeable_ = allowed; }

  // Makes the list the store's shell variables; on failure the list is left empty.
  Result<> Load();
  void Clear() { entries_.Clear(); }
  std::span<const EnvEntry> Entries() const { return entries_; }

  // A variable's value. One that is not in the list is looked for in the store, since another
  // agent may have set it; when it is there, the list is loaded again. EFI_NOT_FOUND when absent.
  Result<EnvValue> GetEnv(WideView name);
  // Every name in list order, each followed by a NUL, and one more NUL at the end.
  Result<WideString> NameList() const;

  // As SetShellVariable, but the shell's own read-only variables are EFI_INVALID_PARAMETER.
  Result<> SetEnv(WideView name, WideView value, bool is_volatile);
  // Sets a variable, or deletes it when the value is empty, in the store and in the list. A
  // refused write leaves both with the old value.
  Result<> SetShellVariable(WideView name, WideView value, bool is_volatile);

  // A variable that does not exist counts as volatile.
  Result<bool> IsVolatileVariable(WideView name);
  bool IsReadOnly(WideView name) const;
  // Whether a command's output may be redirected into the variable: not one of the read-only
  // ones, and not kept on flash (EFI_INVALID_PARAMETER otherwise).
  Result<> CheckRedirectionTarget(WideView name);

  // Makes the store's shell variables exactly these (for a command run with an environment of
  // its own, and to put the old ones back after it) and loads the list from the store again.
  Result<> ReplaceShellVariables(std::span<const EnvEntry> entries);
  // The same with "name=value" texts, each volatile. On a failed allocation the entries made so
  // far are applied and EFI_OUT_OF_RESOURCES is returned.
  Result<> ParseEnvironmentList(std::span<const CHAR16* const> pairs);

 private:
  EnvEntry* Find(WideView name);
  void Remove(WideView name);

  VariableStore& store_;
  Vector<EnvEntry> entries_;
  bool nesting_changeable_ = false;
};
