// Registering the driver-model commands, all under the profile "Driver1".
#include "shell/commands/driver1/driver1.h"

#include "shell/commands/driver1/connect_manual.h"
#include "shell/commands/driver1/devices_manual.h"
#include "shell/commands/driver1/devtree_manual.h"
#include "shell/commands/driver1/dh_manual.h"
#include "shell/commands/driver1/disconnect_manual.h"
#include "shell/commands/driver1/driver1_messages.h"
#include "shell/commands/driver1/drivers_manual.h"
#include "shell/commands/driver1/drvcfg_manual.h"
#include "shell/commands/driver1/drvdiag_manual.h"
#include "shell/commands/driver1/openinfo_manual.h"
#include "shell/commands/driver1/reconnect_manual.h"
#include "shell/commands/driver1/unload_manual.h"

namespace {

constexpr EFI_GUID kDriver1PackageList = {
    0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};

constexpr CommandRow kDriver1Commands[] = {
    {u"connect", BuiltInHandler<kConnectCommand>, 93, kConnectManual},
    {u"devices", BuiltInHandler<kDevicesCommand>, 92, kDevicesManual},
    {u"openinfo", BuiltInHandler<kOpenInfoCommand>, 94, kOpeninfoManual},
    {u"disconnect", BuiltInHandler<kDisconnectCommand>, 89, kDisconnectManual},
    {u"reconnect", BuiltInHandler<kReconnectCommand>, 96, kReconnectManual},
    {u"unload", BuiltInHandler<kUnloadCommand>, 97, kUnloadManual},
    {u"drvdiag", BuiltInHandler<kDrvDiagCommand>, 95, kDrvdiagManual},
    {u"dh", BuiltInHandler<kDhCommand>, 90, kDhManual},
    {u"drivers", BuiltInHandler<kDriversCommand>, 88, kDriversManual},
    {u"devtree", BuiltInHandler<kDevTreeCommand>, 91, kDevtreeManual},
    {u"drvcfg", BuiltInHandler<kDrvCfgCommand>, 87, kDrvcfgManual},
};

}  // namespace

constinit const CommandSet kDriver1CommandSet = {.package_list = kDriver1PackageList,
                                                 .messages = kDriver1Messages,
                                                 .manual_name = kDriver1Manual,
                                                 .profile = u"Driver1",
                                                 .commands = kDriver1Commands,
                                                 .aliases = {}};
