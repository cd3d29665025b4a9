#include "platform/ramdisk/acpi_publication.h"

#include <cstring>

#include "base/guid.h"
#include "base/memory_map.h"
#include "base/services.h"
#include "uefi/loaded_image.h"
#include "uefi/pi/firmware_volume2_protocol.h"

namespace ramdisk {
namespace {

constexpr UINT32 kNfitSignature = 0x5449464E;  // "NFIT"
constexpr char kSsdtTableId[8] = {'R', 'a', 'm', 'D', 'i', 's', 'k', ' '};
constexpr size_t kTableIdAt = 16;
constexpr UINT8 kRawSectionType = 0x19;

}  // namespace

Result<Buffer> OwnFileSections::RawSection(UINTN instance) {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  void* loaded = nullptr;
  TRY_STATUS(boot->HandleProtocol(image_, GuidOf(EFI_LOADED_IMAGE_PROTOCOL_GUID), &loaded));
  EFI_HANDLE device = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->DeviceHandle;
  if (device == nullptr) return Failure(EFI_NOT_FOUND);
  void* volume = nullptr;
  TRY_STATUS(boot->HandleProtocol(device, GuidOf(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID), &volume));
  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(volume);
  void* data = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  TRY_STATUS(fv->ReadSection(fv, &name_, kRawSectionType, instance, &data, &size, &authentication));
  auto copy = Buffer::CopyOf(BytesAt(data, size));
  boot->FreePool(data);
  return copy;
}

Result<bool> InReservedMemory(UINT64 base, UINT64 length) {
  const MemoryMapCopy map = TRY(FetchMemoryMap(*TheBootServices()));
  for (size_t index = 0; index < map.Count(); ++index) {
    const EFI_MEMORY_DESCRIPTOR descriptor = map.At(index);
    if (descriptor.Type != EfiReservedMemoryType) continue;
    const UINT64 start = descriptor.PhysicalStart;
    // Compared as lengths from the descriptor's start, so that no sum overflows.
    if (start <= base && descriptor.NumberOfPages <= UINT64_MAX / EFI_PAGE_SIZE &&
        base - start <= descriptor.NumberOfPages * EFI_PAGE_SIZE &&
        length <= descriptor.NumberOfPages * EFI_PAGE_SIZE - (base - start)) {
      return true;
    }
  }
  return false;
}

void AcpiPublication::Locate() {
  auto* table = FindProtocol<EFI_ACPI_TABLE_PROTOCOL>(EFI_ACPI_TABLE_PROTOCOL_GUID);
  auto* sdt = FindProtocol<EFI_ACPI_SDT_PROTOCOL>(EFI_ACPI_SDT_PROTOCOL_GUID);
  if (table == nullptr || sdt == nullptr) return;
  table_ = table;
  sdt_ = sdt;
}

Result<AcpiPublication::InstalledTable> AcpiPublication::FindNfit() const {
  for (UINTN index = 0;; ++index) {
    EFI_ACPI_SDT_HEADER* header = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    TRY_STATUS(sdt_->GetAcpiTable(index, &header, &version, &key));
    if (header->Signature != kNfitSignature) continue;
    return InstalledTable{TRY(Buffer::CopyOf(BytesAt(header, header->Length))), key};
  }
}

Result<UINTN> AcpiPublication::Install(ByteView table) {
  UINTN key = 0;
  TRY_STATUS(
      table_->InstallAcpiTable(table_, const_cast<uint8_t*>(table.data()), table.size(), &key));
  return key;
}

Result<> AcpiPublication::InstallSsdt() {
  for (UINTN instance = 0;; ++instance) {
    const Buffer section = TRY(sections_.RawSection(instance));
    if (section.size() < sizeof(EFI_ACPI_SDT_HEADER) ||
        std::memcmp(section.data() + kTableIdAt, kSsdtTableId, sizeof(kSsdtTableId)) != 0) {
      continue;
    }
    ssdt_key_ = TRY(Install(section.View()));
    ssdt_installed_ = true;
    return {};
  }
}

Result<> AcpiPublication::Replace(const InstalledTable& old, ByteView successor) {
  TRY_STATUS(table_->UninstallAcpiTable(table_, old.key));
  const auto installed = Install(successor);
  if (installed) return {};
  (void)Install(old.bytes.View());
  return Failure(installed.error());
}

Result<> AcpiPublication::Add(const NfitRange& range) {
  if (!Located()) return Failure(EFI_NOT_READY);
  if (!TRY(InReservedMemory(range.base, range.length))) return Failure(EFI_NOT_FOUND);
  auto found = FindNfit();
  // Only a walk that ran out means there is no table: one that could not copy the table found
  // would otherwise install a second one beside it.
  if (!found && found.error() != EFI_NOT_FOUND) return Failure(found.error());
  if (!found) {
    if (!ssdt_installed_) TRY(InstallSsdt());
    const Buffer table = TRY(NewNfit(range));
    TRY(Install(table.View()));
    return {};
  }
  const Buffer grown = TRY(NfitWith(found->bytes.View(), range));
  return Replace(*found, grown.View());
}

Result<> AcpiPublication::Withdraw(const NfitRange& range) {
  if (!Located()) return Failure(EFI_NOT_READY);
  auto found = FindNfit();
  if (!found) return found.error() == EFI_NOT_FOUND ? Result<>() : Failure(found.error());
  auto shrunk = NfitWithout(found->bytes.View(), range);
  if (!shrunk) return shrunk.error() == EFI_NOT_FOUND ? Result<>() : Failure(shrunk.error());
  if (!NfitIsEmpty(shrunk->View())) return Replace(*found, shrunk->View());
  TRY_STATUS(table_->UninstallAcpiTable(table_, found->key));
  if (ssdt_installed_ && !EFI_ERROR(table_->UninstallAcpiTable(table_, ssdt_key_))) {
    ssdt_installed_ = false;
  }
  return {};
}

}  // namespace ramdisk
