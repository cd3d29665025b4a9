// The shell's aliases.
#include "shell/core/alias_store.h"

namespace {

constexpr CHAR16 kAliasListSeparator = u';';

Result<WideString> VariableName(WideView alias) {
  WideString name = TRY(WideString::From(alias));
  LowerCaseAscii(name);
  return name;
}

}  // namespace

void LowerCaseAscii(WideString& text) {
  for (size_t index = 0; index < text.size(); ++index) {
    CHAR16& character = text.data()[index];
    if (character >= u'A' && character <= u'Z') character = character - u'A' + u'a';
  }
}

Result<AliasValue> AliasStore::GetAlias(WideView alias) {
  const WideString name = TRY(VariableName(alias));
  StoredVariable stored = TRY(store_.Read(SHELL_ALIAS_GUID, name));
  return AliasValue{.Command = TRY(TextFromBytes(stored.Value)),
                    .Volatile = (stored.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0};
}

Result<WideString> AliasStore::ListAliases() {
  WideString list;
  for (const WideString& name : TRY(store_.Names(SHELL_ALIAS_GUID))) {
    TRY(list.Append(name));
    TRY(list.Append(kAliasListSeparator));
  }
  if (list.empty()) return Failure(EFI_NOT_FOUND);
  return list;
}

Result<> AliasStore::SetAlias(WideView command, std::optional<WideView> alias, bool replace,
                              bool is_volatile) {
  if (command.empty() && !alias.has_value()) return Failure(EFI_INVALID_PARAMETER);
  const WideView name = alias.value_or(command);
  if (built_in_.MatchesAliasEntry(name)) return Failure(EFI_ACCESS_DENIED);
  if (command.empty()) return Failure(EFI_INVALID_PARAMETER);
  if (!replace) {
    auto existing = GetAlias(name);
    if (existing.has_value()) return Failure(EFI_ACCESS_DENIED);
    if (existing.error() != EFI_NOT_FOUND) return Failure(existing.error());
  }
  return SetAliasVariable(command, alias, is_volatile);
}

Result<> AliasStore::SetAliasVariable(WideView command, std::optional<WideView> alias,
                                      bool is_volatile) {
  if (!alias.has_value()) return store_.Write(SHELL_ALIAS_GUID, TRY(VariableName(command)), 0, {});
  WideString value = TRY(WideString::From(command));
  // The stored command text keeps its terminator.
  return ReplaceVariable(store_, SHELL_ALIAS_GUID, TRY(VariableName(*alias)),
                         AttributesFor(is_volatile),
                         BytesOfText({value.c_str(), value.size() + 1}));
}
