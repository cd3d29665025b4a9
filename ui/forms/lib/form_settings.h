// Whether the settings that configuration routing holds for a form's varstores are values their
// questions allow, and the way back to a form's defaults. Both read every varstore the answer to
// one request names: the stored bytes through routing, the questions from the IFR of the package
// list published for the varstore's device path.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/hii.h"
#include "uefi/hii_ifr.h"

// Whether every question of the varstore `guid`/`name` in the package list `list` finds in
// `settings` (the varstore's bytes) a value it allows: a one-of one of its options, a numeric
// one between its minimum and maximum (signed when it shows signed decimals), a checkbox 0 or 1,
// a string no longer than its maximum size. A question whose value lies past the bytes fails; a
// damaged list is EFI_VOLUME_CORRUPTED; a list without that varstore EFI_NOT_FOUND.
Result<bool> SettingsAllowedByForm(ByteView list, const EFI_GUID& guid, WideView name,
                                   ByteView settings);

// Every varstore of the answer to `header` (null: of every form, by ExportConfig) holds
// settings its questions allow. Any failure of routing or of an allocation answers false.
bool ValidateFormSettings(const CHAR16* header);

// Routes the alternative configuration of default store `default_id` of every varstore of the
// answer to `header` (null: of every form) back, which writes an EFI varstore's variable.
bool ApplyFormDefaults(const CHAR16* header, EFI_DEFAULT_ID default_id);
