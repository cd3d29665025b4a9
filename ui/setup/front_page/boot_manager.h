// The boot manager menu: a form set of the front-page class that lists the boot options as
// BootOrder has them, rebuilt each time it opens and after each boot that returns, and boots the
// one the user selects.
#pragma once

#include "ui/forms/explorer/file_explorer.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/setup/front_page/video_mode.h"
#include "ui/setup/lib/boot_option.h"

namespace setup {

inline constexpr EFI_GUID kBootManagerFormSetGuid = {
    0x847BC3FE, 0xB974, 0x446D, {0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B}};
inline constexpr EFI_GUID kBootManagerVendorGuid = {
    0x1DDDBE15, 0x481D, 0x4D2B, {0x82, 0x77, 0xB1, 0x91, 0xEA, 0xF6, 0x65, 0x25}};
inline constexpr EFI_FORM_ID kBootManagerFormId = 0x1000;
inline constexpr EFI_QUESTION_ID kBootMenuOpenQuestion = 0x1212;

// Moves each legacy option behind the last one of its device type seen before it, so that the
// options of one type stand together; other options keep their order. `device_type` gives an
// option's BIOS-boot-specification device type, or none for a UEFI option.
template <typename DeviceType>
void GroupLegacyOptions(Vector<UINT16>& order, DeviceType device_type);

class BootManagerMenu final : public FormDriver, public ChosenFileHandler {
 public:
  Result<> Install();
  // Refreshes the automatic options, groups the legacy ones and lists them all.
  Result<> Rebuild();
  // Boots a file picked in the file explorer through a temporary option named after the file,
  // and keeps the explorer open for the next pick.
  bool OnFileChosen(DevicePathView file) override;

 private:
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> Boot(EFI_QUESTION_ID question);

  // Boots an option in the video mode the machine came up in, then goes back to setup's.
  void BootInBootMode(BootLoadOption& option);

  BootSettings settings_;
  VideoModes video_;
};

// The device type of a BIOS-boot-specification path (its first node), or none.
std::optional<UINT8> LegacyDeviceType(DevicePathView path);

template <typename DeviceType>
void GroupLegacyOptions(Vector<UINT16>& order, DeviceType device_type) {
  // For each of the first seven device types, the place just behind its last option so far.
  constexpr size_t kTypes = 7;
  size_t after[kTypes] = {};
  bool seen[kTypes] = {};
  for (size_t i = 0; i < order.size(); ++i) {
    const std::optional<UINT8> type = device_type(order[i]);
    if (!type || *type >= kTypes) continue;  // a type past the table has no place to go to
    if (!seen[*type]) {
      seen[*type] = true;
      after[*type] = i + 1;
      continue;
    }
    const size_t target = after[*type];
    if (target < i) {
      const UINT16 moved = order[i];
      for (size_t j = i; j > target; --j) order[j] = order[j - 1];
      order[target] = moved;
    }
    for (size_t t = 0; t < kTypes; ++t) {
      if (seen[t] && after[t] >= target && t != *type) ++after[t];
    }
    after[*type] = target + 1;
  }
}

}  // namespace setup
