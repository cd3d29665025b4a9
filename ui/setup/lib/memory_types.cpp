#include "ui/setup/lib/memory_types.h"

#include <algorithm>

#include "base/buffer.h"
#include "base/services.h"
#include "base/vector.h"
#include "uefi/load_option.h"
#include "ui/setup/lib/hand_off.h"
#include "ui/setup/lib/variables.h"

namespace {

constexpr const CHAR16* kVariableName = u"MemoryTypeInformation";
constexpr UINT32 kSmallestBin = 4;
// A table longer than this is not one the firmware made.
constexpr size_t kLongestTable = 64;

UINT32 WithQuarter(UINT32 pages) {
  const UINT64 grown = UINT64{pages} + pages / 4;
  return grown > UINT32_MAX ? UINT32_MAX : static_cast<UINT32>(grown);
}

// The entries of a table in firmware memory, up to and without its end entry.
std::span<const EFI_MEMORY_TYPE_INFORMATION> EntriesOf(const EFI_MEMORY_TYPE_INFORMATION* table) {
  size_t count = 0;
  while (count < kLongestTable && table[count].Type != kMemoryTypeInformationEnd) ++count;
  return {table, count};
}

// The HOB's entries copied up to and including the end entry; nothing when it has none.
Result<Vector<EFI_MEMORY_TYPE_INFORMATION>> CopyUpToEnd(ByteView hob) {
  Vector<EFI_MEMORY_TYPE_INFORMATION> entries;
  ByteReader reader(hob);
  for (;;) {
    const auto entry = reader.Read<EFI_MEMORY_TYPE_INFORMATION>();
    if (!entry) return Failure(EFI_NOT_FOUND);
    TRY(entries.Append(*entry));
    if (entry->Type == kMemoryTypeInformationEnd) return entries;
  }
}

}  // namespace

bool AdjustMemoryTypeBins(std::span<EFI_MEMORY_TYPE_INFORMATION> next,
                          std::span<const EFI_MEMORY_TYPE_INFORMATION> used,
                          bool default_settings) {
  bool changed = false;
  for (EFI_MEMORY_TYPE_INFORMATION& bin : next) {
    if (bin.Type == kMemoryTypeInformationEnd) break;
    const auto current = std::ranges::find(used, bin.Type, &EFI_MEMORY_TYPE_INFORMATION::Type);
    if (current == used.end()) continue;
    const UINT32 pages_used = current->NumberOfPages;
    const UINT32 pages_given = bin.NumberOfPages;
    UINT32 pages = pages_given;
    if (UINT64{pages_used} + pages_used / 2 < pages_given) {
      if (default_settings) pages = WithQuarter(pages_used);
    } else if (pages_given < pages_used) {
      pages = WithQuarter(pages_used);
    }
    if (pages > 0 && pages < kSmallestBin) pages = kSmallestBin;
    if (pages != pages_given) {
      bin.NumberOfPages = pages;
      changed = true;
    }
  }
  return changed;
}

void UpdateMemoryTypeInformation(UINT32 option_attributes, const MemoryTypeSettings& settings) {
  const EFI_BOOT_MODE boot_mode = HandOffBootMode().value_or(BOOT_WITH_FULL_CONFIGURATION);
  if (boot_mode == BOOT_IN_RECOVERY_MODE) return;
  const bool default_settings = boot_mode == BOOT_WITH_DEFAULT_SETTINGS;
  const bool stored =
      !default_settings && VariableExists(kVariableName, EFI_MEMORY_TYPE_INFORMATION_GUID);

  const auto statistics = FindConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID);
  const auto hob = FirstGuidHobData(EFI_MEMORY_TYPE_INFORMATION_GUID);
  if (!statistics || *statistics == nullptr || !hob) return;
  auto next = CopyUpToEnd(*hob);
  if (!next) return;

  const bool changed = AdjustMemoryTypeBins(
      *next, EntriesOf(static_cast<const EFI_MEMORY_TYPE_INFORMATION*>(*statistics)),
      default_settings);
  if (stored && !changed) return;
  const ByteView table(reinterpret_cast<const uint8_t*>(next->data()),
                       next->size() * sizeof(EFI_MEMORY_TYPE_INFORMATION));
  const auto written =
      SetVariableReported(kVariableName, EFI_MEMORY_TYPE_INFORMATION_GUID,
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, table);
  if (written && changed && settings.reset_after_growth &&
      (option_attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_BOOT) {
    TheRuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}
