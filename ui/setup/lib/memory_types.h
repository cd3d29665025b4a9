// Memory-type information for the next boot: how many pages of each memory type the early phase
// should set aside. When this boot needed more than it was given, the variable
// "MemoryTypeInformation" is raised, so that the next boot's memory map has no holes.
#pragma once

#include <span>

#include "base/bytes.h"
#include "uefi/memory_type_information.h"

// Adjusts `next` (a copy of what this boot started with) to what `used` reports: a bin that
// was used much less than it got is shrunk to what was used plus a quarter only when defaults
// are being restored; one that was outgrown is grown to what was used plus a quarter. Sizes of
// 1-3 pages become 4. True when anything changed.
bool AdjustMemoryTypeBins(std::span<EFI_MEMORY_TYPE_INFORMATION> next,
                          std::span<const EFI_MEMORY_TYPE_INFORMATION> used, bool default_settings);

struct MemoryTypeSettings {
  // Reset the machine after a bin grew while booting an option of the boot category, so that
  // the option starts with the new bins. Only where the early phase reads the variable.
  bool reset_after_growth = false;
};

// Compares this boot's bins with what was used and rewrites the variable when a need grew, or
// when it does not exist yet. Left alone in recovery.
void UpdateMemoryTypeInformation(UINT32 option_attributes, const MemoryTypeSettings& settings);
