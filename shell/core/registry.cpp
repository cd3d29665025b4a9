// The command registry.
#include "shell/core/registry.h"

namespace {

constexpr CHAR16 kProfileSeparator = u';';

// The index before which `name` belongs in a list kept in collation order.
template <typename Entry, typename Key>
size_t InsertionPoint(const Vector<Entry>& entries, WideView name, const TextCollation& collation,
                      Key key) {
  size_t at = 0;
  while (at < entries.size() && collation.CompareNoCase(name, key(entries[at])) > 0) ++at;
  return at;
}

}  // namespace

Result<> CommandRegistry::AddProfile(WideView profile) {
  if (profile.empty()) return {};
  if (profiles_.empty()) TRY(profiles_.Append(kProfileSeparator));
  // A plain search, as profile names are matched: one that is part of an earlier name is taken
  // as registered already.
  if (profiles_.View().find(profile) != WideView::npos) return {};
  TRY(profiles_.Append(profile));
  return profiles_.Append(kProfileSeparator);
}

Result<> CommandRegistry::AddCommandEntry(const CommandRegistration& command, WideView profile,
                                          EFI_HII_HANDLE hii_handle) {
  if (IsCommandRegistered(command.Name)) return Failure(EFI_ALREADY_STARTED);
  CommandEntry entry{.Name = TRY(WideString::From(command.Name)),
                     .Handler = command.Handler,
                     .ManualName = command.ManualName,
                     .CanAffectLastError = command.CanAffectLastError,
                     .HiiHandle = hii_handle,
                     .HelpId = command.HelpId,
                     .ManualPage = command.ManualPage};
  TRY(commands_.Reserve(commands_.size() + 1));
  TRY(AddProfile(profile));
  const size_t at = InsertionPoint(commands_, command.Name, collation_,
                                   [](const CommandEntry& other) { return other.Name.View(); });
  return commands_.Insert(at, std::move(entry));
}

Result<> CommandRegistry::AddAliasEntry(WideView command, WideView alias) {
  AliasEntry entry{.Command = TRY(WideString::From(command)),
                   .Alias = TRY(WideString::From(alias))};
  const size_t at = InsertionPoint(aliases_, alias, collation_,
                                   [](const AliasEntry& other) { return other.Alias.View(); });
  return aliases_.Insert(at, std::move(entry));
}

const CommandEntry* CommandRegistry::FindCommand(WideView name) const {
  for (const CommandEntry& entry : commands_) {
    if (collation_.SameNoCase(entry.Name, name)) return &entry;
  }
  return nullptr;
}

bool CommandRegistry::IsCommandRegistered(WideView name) const {
  return FindCommand(name) != nullptr || LookupDynamicCommand(name) != nullptr;
}

bool CommandRegistry::MatchesAliasEntry(WideView text) const {
  for (const AliasEntry& entry : aliases_) {
    if (collation_.SameNoCase(entry.Command, text) || collation_.SameNoCase(entry.Alias, text)) {
      return true;
    }
  }
  return false;
}

void CommandRegistry::RequestShellExit(bool script_only, UINT64 code) {
  exit_code_ = code;
  exit_requested_ = !exit_requested_;
  script_only_ = exit_requested_ && script_only;
}
