// The form browser's extension beside EFI_FORM_BROWSER2_PROTOCOL: hot keys that the display
// engine registers for every form, and the reset request that the setup application asks about
// after a form set closed.
#pragma once

#include "uefi/base_types.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID BROWSER_EXTRAS_PROTOCOL_GUID = {
    0xA770C357, 0xB693, 0x4E6D, {0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B}};

// The members take no This: there is one browser.
struct BROWSER_EXTRAS_PROTOCOL {
  // Whether a question of the open form set differs from its saved value.
  BOOLEAN(EFIAPI* IsBrowserDataModified)();
  // Carries out a PAINTER_ACTION_* on the open form set as the matching hot key would.
  EFI_STATUS(EFIAPI* ExecuteAction)(UINT32 Action, UINT16 DefaultId);
  // Adds a key to the hot-key list of every form. The browser copies the key and the help text;
  // a null help text removes the key.
  EFI_STATUS(EFIAPI* AddBrowserHotKey)(EFI_INPUT_KEY* KeyData, UINT32 Action, UINT16 DefaultId,
                                       CHAR16* HelpString);
  // Whether a question that requires a reset was submitted since the last query.
  BOOLEAN(EFIAPI* QueryResetNeeded)();
};

static_assert(sizeof(BROWSER_EXTRAS_PROTOCOL) == 4 * sizeof(void*));
