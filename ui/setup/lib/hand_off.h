// What the early phase handed over and the boot-option library reads: the boot mode, and the
// data of a GUID hand-off block. The list is walked within the bounds its hand-off table gives.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "uefi/pi/boot_mode.h"

std::optional<EFI_BOOT_MODE> HandOffBootMode();
// The data of the first GUID HOB with this name (the HOB without its 24-byte header).
std::optional<ByteView> FirstGuidHobData(const EFI_GUID& name);

// The same over a list in a view, for the two above and for tests.
std::optional<EFI_BOOT_MODE> BootModeOfHobList(ByteView list);
std::optional<ByteView> FirstGuidHobDataIn(ByteView list, const EFI_GUID& name);
