// The shell's aliases: other names for command texts ("dir" for "ls"), kept as UEFI variables of
// SHELL_ALIAS_GUID and read from the store each time. The variable's name is the alias in lower
// case; its value is the command text with its terminator.
#pragma once

#include <optional>

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/core/variable_store.h"

inline constexpr EFI_GUID SHELL_ALIAS_GUID = {
    0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};

// The aliases the shell brings with it, which no one may change or delete.
class BuiltInAliases {
 public:
  // Whether the text is a built-in alias or the command of one, without regard to case.
  virtual bool MatchesAliasEntry(WideView text) const = 0;

 protected:
  ~BuiltInAliases() = default;
};

struct AliasValue {
  WideString Command;
  bool Volatile;
};

// A to Z become a to z; nothing else changes.
void LowerCaseAscii(WideString& text);

class AliasStore {
 public:
  AliasStore(VariableStore& store, const BuiltInAliases& built_in)
      : store_(store), built_in_(built_in) {}

  // EFI_NOT_FOUND when there is no such alias.
  Result<AliasValue> GetAlias(WideView alias);
  // Every alias name followed by ';'. EFI_NOT_FOUND when there is none.
  Result<WideString> ListAliases();

  // Makes `alias` stand for `command`, or with no alias deletes the alias named `command`.
  // A built-in alias is EFI_ACCESS_DENIED, and so is an existing one unless `replace`.
  Result<> SetAlias(WideView command, std::optional<WideView> alias, bool replace,
                    bool is_volatile);
  // The same without those checks, as the shell stores its built-in aliases.
  Result<> SetAliasVariable(WideView command, std::optional<WideView> alias, bool is_volatile);

 private:
  VariableStore& store_;
  const BuiltInAliases& built_in_;
};
