// The texts of the platform settings form.
#pragma once

#include "ui/forms/lib/message_table.h"

namespace settings {

enum class SettingsString : EFI_STRING_ID {
  kLanguageName = 1,
  kFormSetTitle = 2,
  kFormSetHelp = 3,
  kFormTitle = 4,
  kCurrentPreference = 5,
  kCurrentPreferenceHelp = 6,
  kChangePreference = 7,
  kChangePreferenceHelp = 8,
  kCommit = 9,
  kDiscard = 10,
};

inline constexpr EFI_STRING_ID Id(SettingsString id) { return static_cast<EFI_STRING_ID>(id); }

inline constexpr Message<SettingsString> kSettingsMessages[] = {
    {SettingsString::kLanguageName, u"English"},
    {SettingsString::kFormSetTitle, u"Zera Platform Configuration"},
    {SettingsString::kFormSetHelp, u"Change various Zera platform settings."},
    {SettingsString::kFormTitle, u"Zera Settings"},
    {SettingsString::kCurrentPreference, u"Preferred Resolution at Next Boot"},
    {SettingsString::kCurrentPreferenceHelp,
     u"The preferred resolution of the Graphics Console at next boot. It might be unset, or even "
     u"invalid (hence ignored) wrt. the video RAM size."},
    {SettingsString::kChangePreference, u"Change Preferred Resolution for Next Boot"},
    {SettingsString::kChangePreferenceHelp,
     u"You can specify a new preference for the Graphics Console here. The list is filtered "
     u"against the video RAM size."},
    {SettingsString::kCommit, u"Commit Changes and Exit"},
    {SettingsString::kDiscard, u"Discard Changes and Exit"},
};

}  // namespace settings
