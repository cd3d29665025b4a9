// Registering the diagnostic command set: one row per command.
#include "shell/commands/debug1/debug1.h"

#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/memmap_manual.h"
#include "shell/lib/string_package.h"

// The two full-screen editors.
#include "shell/commands/debug1/edit/edit.h"
#include "shell/commands/debug1/edit/edit_manual.h"
#include "shell/commands/debug1/hexedit/hexedit.h"
#include "shell/commands/debug1/hexedit/hexedit_manual.h"

namespace {

constexpr WideView kDebug1Profile = u"Debug1";
constexpr EFI_GUID kDebug1PackageList = {
    0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

struct Debug1Command {
  WideView Name;
  CommandHandler Handler;
  UINT16 HelpId;
  ByteView ManualPage;
};

// Each row adds one command; the order does not matter, the registry sorts.
const Debug1Command kDebug1Commands[] = {
    {u"edit", BuiltInHandler<kEditCommand>, 797, kEditManual},
    {u"hexedit", BuiltInHandler<kHexEditCommand>, 798, kHexeditManual},
    {u"memmap", BuiltInHandler<kMemMapCommand>, 785, kMemmapManual},
};

}  // namespace

Result<> RegisterDebug1Commands(CommandRegistry& registry, EFI_HANDLE image) {
  EFI_HII_HANDLE strings = PublishMessageTable(kDebug1PackageList, image, kDebug1Messages);
  for (const Debug1Command& command : kDebug1Commands) {
    TRY(registry.AddCommandEntry({.Name = command.Name,
                                  .Handler = command.Handler,
                                  .ManualName = kDebug1Manual,
                                  .CanAffectLastError = true,
                                  .HelpId = command.HelpId,
                                  .ManualPage = command.ManualPage},
                                 kDebug1Profile, strings));
  }
  return registry.AddAliasEntry(u"dmem", u"mem");
}
