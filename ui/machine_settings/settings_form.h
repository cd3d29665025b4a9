// "Zera Platform Configuration": shows the resolution saved for the next boot and offers the
// modes of the first graphics output device; saving writes the chosen mode to "PlatformConfig".
#pragma once

#include "base/vector.h"
#include "uefi/graphics_output.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/machine_settings/saved_resolution.h"

namespace settings {

inline constexpr EFI_GUID kSettingsFormSetGuid = kPlatformConfigGuid;
inline constexpr EFI_GUID kSettingsPackageListGuid = {
    0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};
inline constexpr EFI_FORM_ID kSettingsFormId = 1;

enum SettingsQuestion : EFI_QUESTION_ID {
  kCurrentQuestion = 1,
  kModeQuestion = 2,
  kCommitQuestion = 3,
  kDiscardQuestion = 4,
};

// The form's buffer varstore.
struct MainFormState {
  CHAR16 CurrentPreference[16];
  UINT32 NextPreference;  // an index into the mode list
};
static_assert(sizeof(MainFormState) == 36);

class SettingsForm final : public FormDriver {
 public:
  Result<> Install();
  // The modes of a graphics output device, listed on the form; EFI_UNSUPPORTED for a device
  // without modes, and a failing query lists nothing.
  Result<> ListModesOf(EFI_GRAPHICS_OUTPUT_PROTOCOL& output);
  bool Listed() const { return !modes_.empty(); }

 private:
  struct Mode {
    UINT32 horizontal;
    UINT32 vertical;
  };
  // The state as the saved variable gives it.
  Result<> LoadState();
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> StoreRouted(const BufferStore& store) override;
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;

  MainFormState state_ = {};
  Vector<Mode> modes_;
  bool index_refused_ = false;
};

}  // namespace settings
