#include "platform/runtime/address_switch.h"

#include <cstddef>
#include <type_traits>

#include "base/checksum/crc32.h"
#include "base/formats/pe_image.h"

namespace runtime {
namespace {

template <typename Entry>
Entry& EntryOf(EFI_LIST_ENTRY* link) {
  return *reinterpret_cast<Entry*>(reinterpret_cast<uint8_t*>(link) - offsetof(Entry, Link));
}

template <typename Entry, typename Visit>
Result<> ForEach(EFI_LIST_ENTRY& head, Visit visit) {
  for (EFI_LIST_ENTRY* link = head.ForwardLink; link != &head; link = link->ForwardLink) {
    TRY(visit(EntryOf<Entry>(link)));
  }
  return {};
}

UINT64 AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

template <typename Table>
void Seal(Table& table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(BytesAt(&table, table.Hdr.HeaderSize));
}

// The function pointers of the runtime services table, as addresses to move.
constexpr size_t kServiceCount =
    (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
static_assert(kServiceCount == 14);

UINTN* Services(EFI_RUNTIME_SERVICES& table) {
  return reinterpret_cast<UINTN*>(reinterpret_cast<uint8_t*>(&table) + sizeof(EFI_TABLE_HEADER));
}

MutableByteView ImageBytes(const EFI_RUNTIME_IMAGE_ENTRY& entry) {
  return {static_cast<uint8_t*>(entry.ImageBase), static_cast<size_t>(entry.ImageSize)};
}

// An image the switch can relocate: it reads as an image and its record fits it.
Result<> CheckImage(const VirtualMap& map, const EFI_RUNTIME_IMAGE_ENTRY& entry) {
  if (!map.Covers(AddressOf(entry.ImageBase), entry.ImageSize)) return Failure(EFI_NO_MAPPING);
  const auto* record = static_cast<const RecordedFixups*>(entry.RelocationData);
  if (record == nullptr || entry.ImageSize > SIZE_MAX) return Failure(EFI_LOAD_ERROR);
  const MutableByteView bytes = ImageBytes(entry);
  const auto image = PeImage::Parse(bytes);
  if (!image.has_value()) return Failure(EFI_LOAD_ERROR);
  const auto count = CountFixups(*image, bytes);
  if (!count.has_value() || *count != record->count) return Failure(EFI_LOAD_ERROR);
  return {};
}

Result<> Relocate(const VirtualMap& map, const EFI_RUNTIME_IMAGE_ENTRY& entry) {
  const MutableByteView bytes = ImageBytes(entry);
  const PeImage image = TRY(PeImage::Parse(bytes));
  const auto* record = static_cast<const RecordedFixups*>(entry.RelocationData);
  return RelocatePeImageAgain(image, bytes, TRY(map.Convert(AddressOf(entry.ImageBase))),
                              record->Values());
}

}  // namespace

Result<> AddressSwitch::ConvertPointer(UINTN disposition, void** address) const {
  if (address == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (*address == nullptr) {
    if ((disposition & EFI_OPTIONAL_PTR) != 0) return {};
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (map_ == nullptr) return Failure(EFI_UNSUPPORTED);
  const UINT64 moved = TRY(map_->Convert(AddressOf(*address)));
  *address = reinterpret_cast<void*>(static_cast<uintptr_t>(moved));
  return {};
}

Result<> AddressSwitch::Switch(const VirtualMap& map, EFI_RUNTIME_ARCH_PROTOCOL& arch,
                               const SwitchTables& tables, const void* own_image) {
  EFI_SYSTEM_TABLE& system = *tables.system;
  EFI_RUNTIME_SERVICES& services = *tables.runtime;
  auto covered = [&](const void* pointer, UINT64 size) -> Result<> {
    if (!map.Covers(AddressOf(pointer), size)) return Failure(EFI_NO_MAPPING);
    return {};
  };
  TRY(covered(&system, sizeof(system)));
  TRY(covered(&services, sizeof(services)));
  if (system.FirmwareVendor != nullptr) TRY(covered(system.FirmwareVendor, sizeof(CHAR16)));
  if (system.NumberOfTableEntries != 0) {
    TRY(covered(system.ConfigurationTable,
                UINT64{system.NumberOfTableEntries} * sizeof(EFI_CONFIGURATION_TABLE)));
  }
  for (size_t index = 0; index < kServiceCount; ++index) {
    if (!map.Convert(Services(services)[index]).has_value()) return Failure(EFI_NO_MAPPING);
  }
  TRY(ForEach<EFI_RUNTIME_IMAGE_ENTRY>(arch.ImageHead, [&](const EFI_RUNTIME_IMAGE_ENTRY& entry) {
    return CheckImage(map, entry);
  }));

  // From here on nothing fails. The events go first, while every image still lies where its
  // pointers say.
  map_ = &map;
  (void)ForEach<EFI_RUNTIME_EVENT_ENTRY>(arch.EventHead,
                                         [](const EFI_RUNTIME_EVENT_ENTRY& event) -> Result<> {
                                           event.NotifyFunction(event.Event, event.NotifyContext);
                                           return {};
                                         });
  map_ = nullptr;

  for (size_t index = 0; index < kServiceCount; ++index) {
    Services(services)[index] = static_cast<UINTN>(*map.Convert(Services(services)[index]));
  }
  Seal(services);
  auto move = [&](auto*& pointer) {
    if (pointer == nullptr) return;
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
        static_cast<uintptr_t>(*map.Convert(AddressOf(pointer))));
  };
  move(system.FirmwareVendor);
  move(system.ConfigurationTable);
  move(system.RuntimeServices);
  Seal(system);
  arch.VirtualMode = TRUE;

  const EFI_RUNTIME_IMAGE_ENTRY* own = nullptr;
  (void)ForEach<EFI_RUNTIME_IMAGE_ENTRY>(arch.ImageHead,
                                         [&](const EFI_RUNTIME_IMAGE_ENTRY& entry) -> Result<> {
                                           if (entry.ImageBase == own_image) {
                                             own = &entry;
                                             return {};
                                           }
                                           // Checked above: it does not fail.
                                           (void)Relocate(map, entry);
                                           return {};
                                         });
  if (own != nullptr) return Relocate(map, *own);
  return {};
}

}  // namespace runtime
