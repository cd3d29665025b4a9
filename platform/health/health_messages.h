// The texts of the driver-health manager's forms.
#pragma once

#include "ui/forms/lib/message_table.h"

namespace health {

enum class HealthString : EFI_STRING_ID {
  kLanguageName = 1,
  kTitle = 2,
  kHelp = 3,
  kEmpty = 4,
  kRepairRequired = 5,
  kConfigurationRequired = 6,
  kFailed = 7,
  kReconnectRequired = 8,
  kRebootRequired = 9,
  kHealthy = 10,
};

inline constexpr EFI_STRING_ID Id(HealthString id) { return static_cast<EFI_STRING_ID>(id); }

inline constexpr Message<HealthString> kHealthMessages[] = {
    {HealthString::kLanguageName, u"English", u"Français"},
    {HealthString::kTitle, u"Driver Health Manager"},
    {HealthString::kHelp, u"List all the Driver Health instances to manage"},
    {HealthString::kEmpty, u""},
    {HealthString::kRepairRequired, u"Repair Required."},
    {HealthString::kConfigurationRequired, u"Configuration Required."},
    {HealthString::kFailed, u"Failed."},
    {HealthString::kReconnectRequired, u"Reconnect Required."},
    {HealthString::kRebootRequired, u"Reboot Required."},
    {HealthString::kHealthy, u"Healthy."},
};

}  // namespace health
