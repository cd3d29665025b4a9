// Turning a typed or scripted line into the line that runs: the alias of its first word is put
// in its place, then references to shell variables (%name%) and the running script's loop
// variables are replaced, and a line with a word beginning "-?" becomes a help request.
//
// A reference directly after '^' stays, and "^%" then becomes a plain '%'. A reference to a
// variable that does not exist is removed, unless a double quote stands between its percent
// signs; a double quote that the line never closes ends the removal there.
#pragma once

#include <span>

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/core/alias_store.h"
#include "shell/core/environment.h"

// A loop variable of a running script: every occurrence of the key (such as "%a") is replaced.
struct SubstitutionEntry {
  WideString Key;
  WideString Value;
};

// The names that run as commands: the shell's own and those of dynamic commands.
class CommandNames {
 public:
  // Without regard to case.
  virtual bool IsCommandRegistered(WideView name) const = 0;

 protected:
  ~CommandNames() = default;
};

struct ExpansionScope {
  const CommandNames& commands;
  AliasStore& aliases;
  std::span<const EnvEntry> variables;                // in the environment's order
  std::span<const SubstitutionEntry> loop_variables;  // of the running script, if any
};

// The first occurrence of `find` at or after `from` that is not directly preceded by '^' (so in
// "^^%" the '%' counts as escaped), or WideView::npos.
size_t FindUnescapedText(WideView text, WideView find, size_t from = 0);

// EFI_OUT_OF_RESOURCES is the only failure.
Result<WideString> ExpandCommandLine(WideView line, const ExpansionScope& scope);
