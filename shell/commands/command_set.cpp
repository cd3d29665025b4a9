// Registering one built-in command set from its rows.
#include "shell/commands/command_set.h"

#include "shell/lib/string_package.h"

Result<> RegisterCommandSet(CommandRegistry& registry, EFI_HANDLE image, const CommandSet& set) {
  EFI_HII_HANDLE strings = PublishMessageTable(set.package_list, image, set.messages);
  for (const CommandRow& row : set.commands) {
    TRY(registry.AddCommandEntry({.Name = row.name,
                                  .Handler = row.handler,
                                  .ManualName = set.manual_name,
                                  .CanAffectLastError = row.sets_last_error,
                                  .HelpId = row.help_id,
                                  .ManualPage = row.manual},
                                 set.profile, strings));
  }
  for (const AliasRow& row : set.aliases) TRY(registry.AddAliasEntry(row.command, row.alias));
  return {};
}
