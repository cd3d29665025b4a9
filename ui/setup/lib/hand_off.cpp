#include "ui/setup/lib/hand_off.h"

#include <cstring>

#include "base/services.h"
#include "uefi/pi/hob.h"

namespace {

// The list as far as its hand-off table says it goes: up to its end HOB, inclusive.
std::optional<ByteView> TheHandOffList() {
  (void)LoadHobList();
  const void* list = TheHobList();
  if (list == nullptr) return std::nullopt;
  EFI_HOB_HANDOFF_INFO_TABLE table;
  std::memcpy(&table, list, sizeof(table));
  const auto start = reinterpret_cast<UINTN>(list);
  if (table.Header.HobType != EFI_HOB_TYPE_HANDOFF || table.EfiEndOfHobList < start) {
    return std::nullopt;
  }
  const UINT64 size = table.EfiEndOfHobList - start + sizeof(EFI_HOB_GENERIC_HEADER);
  return BytesAt(list, static_cast<size_t>(size));
}

}  // namespace

std::optional<EFI_BOOT_MODE> BootModeOfHobList(ByteView list) {
  const auto table = ByteReader(list).Read<EFI_HOB_HANDOFF_INFO_TABLE>();
  if (!table || table->Header.HobType != EFI_HOB_TYPE_HANDOFF) return std::nullopt;
  return table->BootMode;
}

std::optional<ByteView> FirstGuidHobDataIn(ByteView list, const EFI_GUID& name) {
  ByteReader reader(list);
  for (;;) {
    const auto header = reader.Peek<EFI_HOB_GENERIC_HEADER>();
    if (!header || header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
        header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return std::nullopt;
    }
    const auto hob = reader.Take(header->HobLength);
    if (!hob) return std::nullopt;
    if (header->HobType != EFI_HOB_TYPE_GUID_EXTENSION) continue;
    const auto guid_hob = ByteReader(*hob).Read<EFI_HOB_GUID_TYPE>();
    if (guid_hob && guid_hob->Name == name) return hob->subspan(sizeof(EFI_HOB_GUID_TYPE));
  }
}

std::optional<EFI_BOOT_MODE> HandOffBootMode() {
  const auto list = TheHandOffList();
  return list ? BootModeOfHobList(*list) : std::nullopt;
}

std::optional<ByteView> FirstGuidHobData(const EFI_GUID& name) {
  const auto list = TheHandOffList();
  return list ? FirstGuidHobDataIn(*list, name) : std::nullopt;
}
