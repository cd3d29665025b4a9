// The driver-health manager: two form sets over the same records of every driver that says how
// its controllers are. The one of the platform-setup class lists them all and acts on them
// (repair, reconnect, reboot, or a link to the driver's own health form); the one of its own
// class, which the boot code shows before a boot, lists only what needs a configuration.
#pragma once

#include "base/vector.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/setup/lib/driver_health.h"

namespace health {

inline constexpr EFI_GUID kHealthPackageListGuid = {
    0xEBF8ED7C, 0x0DD1, 0x4787, {0x84, 0xF1, 0xF4, 0x8D, 0x53, 0x7D, 0xCA, 0xCF}};
inline constexpr EFI_GUID kAllInstancesFormSetGuid = {
    0xCFB3B000, 0x0B63, 0x444B, {0xB1, 0xD1, 0x12, 0xD5, 0xD9, 0x5D, 0xC4, 0xFC}};
inline constexpr EFI_GUID kConfigurationFormSetGuid = kHealthManagerFormSetGuid;
inline constexpr EFI_FORM_ID kHealthFormId = 4097;

enum HealthQuestion : EFI_QUESTION_ID {
  kAllInstancesOpened = 1,
  kConfigurationOpened = 2,
  kFirstRecordQuestion = 3,  // record i has question i + 3
};

class HealthPanel final : public FormDriver {
 public:
  Result<> Install();
  // Collects the records anew and lists them; only the configuration requests when asked.
  Result<> BuildHealthList(bool configuration_only);
  const Vector<DriverHealthEntry>& Records() const { return records_; }

 private:
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;
  // Puts the shipped strings back, which drops those made for the rows.
  Result<> RestoreStrings();
  void ActOn(const DriverHealthEntry& record);

  Vector<DriverHealthEntry> records_;
};

// The driver's own name in the platform's language, else the text of its handle's path.
Result<WideString> DriverDisplayName(EFI_HANDLE driver);

}  // namespace health
