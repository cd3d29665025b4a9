// Registering the diagnostic command set: one row per command.
#include "shell/commands/debug1/debug1.h"

#include "shell/commands/debug1/comp_manual.h"
#include "shell/commands/debug1/dblk_manual.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/dmem_manual.h"
#include "shell/commands/debug1/dmpstore_manual.h"
#include "shell/commands/debug1/eficompress_manual.h"
#include "shell/commands/debug1/efidecompress_manual.h"
#include "shell/commands/debug1/loadpcirom_manual.h"
#include "shell/commands/debug1/memmap_manual.h"
#include "shell/commands/debug1/mm_manual.h"
#include "shell/commands/debug1/mode_manual.h"
#include "shell/commands/debug1/pci_manual.h"
#include "shell/commands/debug1/sermode_manual.h"
#include "shell/commands/debug1/setsize_manual.h"
#include "shell/commands/debug1/setvar_manual.h"
#include "shell/commands/debug1/smbiosview_manual.h"

// The two full-screen editors.
#include "shell/commands/debug1/edit/edit.h"
#include "shell/commands/debug1/edit/edit_manual.h"
#include "shell/commands/debug1/hexedit/hexedit.h"
#include "shell/commands/debug1/hexedit/hexedit_manual.h"

namespace {

constexpr WideView kDebug1Profile = u"Debug1";
constexpr EFI_GUID kDebug1PackageList = {
    0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

// Each row adds one command; the order does not matter, the registry sorts.
constexpr CommandRow kDebug1Commands[] = {
    {u"edit", BuiltInHandler<kEditCommand>, 797, kEditManual},
    {u"hexedit", BuiltInHandler<kHexEditCommand>, 798, kHexeditManual},
    {u"memmap", BuiltInHandler<kMemMapCommand>, 785, kMemmapManual},
    {u"dmem", BuiltInHandler<kDmemCommand>, 788, kDmemManual},
    {u"mm", BuiltInHandler<kMmCommand>, 789, kMmManual},
    {u"setvar", BuiltInHandler<kSetVarCommand>, 791, kSetvarManual},
    {u"dmpstore", BuiltInHandler<kDmpStoreCommand>, 795, kDmpstoreManual},
    {u"dblk", BuiltInHandler<kDblkCommand>, 796, kDblkManual},
    {u"smbiosview", BuiltInHandler<kSmbiosViewCommand>, 794, kSmbiosviewManual},
    {u"pci", BuiltInHandler<kPciCommand>, 793, kPciManual},
    {u"sermode", BuiltInHandler<kSerModeCommand>, 792, kSermodeManual},
    {u"loadpcirom", BuiltInHandler<kLoadPciRomCommand>, 790, kLoadpciromManual},
    {u"mode", BuiltInHandler<kModeCommand>, 784, kModeManual},
    {u"setsize", BuiltInHandler<kSetSizeCommand>, 783, kSetsizeManual},
    {u"comp", BuiltInHandler<kCompCommand>, 782, kCompManual},
    {u"efidecompress", BuiltInHandler<kEfiDecompressCommand>, 787, kEfidecompressManual},
    {u"eficompress", BuiltInHandler<kEfiCompressCommand>, 786, kEficompressManual},
};

constexpr AliasRow kDebug1Aliases[] = {{u"mem", u"dmem"}};

}  // namespace

constinit const CommandSet kDebug1CommandSet = {.package_list = kDebug1PackageList,
                                                .messages = kDebug1Messages,
                                                .manual_name = kDebug1Manual,
                                                .profile = kDebug1Profile,
                                                .commands = kDebug1Commands,
                                                .aliases = kDebug1Aliases};
