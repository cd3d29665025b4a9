// A DXE driver for the test image that waits, by its dependency expression, for the ACPI, SMBIOS,
// collation and device-path text protocols, then says what a loader would find: the ACPI tables
// behind the root pointer, the SMBIOS structures behind the entry points, the collation's
// answers, whether every device path reads back from its text, and, once it has connected the
// controllers as boot device selection would, the graphics output before and after a second
// start of its driver.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/device_path/device_path.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/services.h"
#include "base/smbios/structure.h"
#include "uefi/acpi.h"
#include "uefi/device_path.h"
#include "uefi/graphics_output.h"
#include "uefi/pi/smbios_protocol.h"
#include "uefi/unicode_collation.h"

namespace {

constexpr size_t kRsdpSize = 36;
constexpr size_t kHeaderSize = 36;
constexpr size_t kFadtDsdt = 40;
constexpr size_t kFadtExtendedDsdt = 140;

const uint8_t* Physical(uint64_t address) {
  return static_cast<const uint8_t*>(hw::PhysicalPointer(address));
}

uint8_t Sum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

void ReportAcpi() {
  const auto rsdp_table = FindConfigurationTable(EFI_ACPI_20_TABLE_GUID);
  const auto rsdp10 = FindConfigurationTable(ACPI_10_TABLE_GUID);
  if (!rsdp_table || !rsdp10) {
    serial_log::Print("Zera test: ACPI no root pointer\n");
    return;
  }
  const auto* rsdp = static_cast<const uint8_t*>(*rsdp_table);
  const bool sound = std::memcmp(rsdp, "RSD PTR ", 8) == 0 && Sum(rsdp, 20) == 0 &&
                     Sum(rsdp, kRsdpSize) == 0 && *rsdp10 == *rsdp_table;
  uint64_t xsdt_address;
  std::memcpy(&xsdt_address, rsdp + 24, 8);
  const uint8_t* xsdt = Physical(xsdt_address);
  uint32_t length;
  std::memcpy(&length, xsdt + 4, 4);
  char signatures[128] = {};
  size_t used = 0;
  bool dsdt = false;
  for (size_t at = kHeaderSize; at + 8 <= length && used + 5 < sizeof(signatures); at += 8) {
    uint64_t address;
    std::memcpy(&address, xsdt + at, 8);
    const uint8_t* table = Physical(address);
    std::memcpy(signatures + used, table, 4);
    signatures[used + 4] = ' ';
    used += 5;
    if (std::memcmp(table, "FACP", 4) == 0) {
      // An ACPI 1.0 FADT (QEMU's on "pc") ends before the 64-bit DSDT field.
      uint32_t fadt_length;
      std::memcpy(&fadt_length, table + 4, 4);
      uint64_t dsdt_address = 0;
      if (fadt_length >= kFadtExtendedDsdt + 8) {
        std::memcpy(&dsdt_address, table + kFadtExtendedDsdt, 8);
      }
      if (dsdt_address == 0) std::memcpy(&dsdt_address, table + kFadtDsdt, 4);
      dsdt = std::memcmp(Physical(dsdt_address), "DSDT", 4) == 0;
    }
  }
  if (used != 0) signatures[used - 1] = 0;
  UINTN listed = 0;
  auto* sdt = FindProtocol<EFI_ACPI_SDT_PROTOCOL>(EFI_ACPI_SDT_PROTOCOL_GUID);
  EFI_ACPI_SDT_HEADER* table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  while (sdt != nullptr && sdt->GetAcpiTable(listed, &table, &version, &key) == EFI_SUCCESS) {
    ++listed;
  }
  serial_log::Print("Zera test: ACPI root pointer %a, XSDT %a, DSDT %a, %u tables by SDT\n",
                    sound ? "sound" : "damaged", signatures, dsdt ? "linked" : "missing", listed);
}

// String `number` of the structure at `bytes`, or "".
const char* StructureString(ByteView bytes, size_t number) {
  const char* text = reinterpret_cast<const char*>(bytes.data()) + bytes[1];
  for (size_t i = 1; i < number && *text != 0; ++i) text += std::strlen(text) + 1;
  return text;
}

void ReportSmbios() {
  const auto entry_table = FindConfigurationTable(SMBIOS3_TABLE_GUID);
  if (!entry_table) {
    serial_log::Print("Zera test: SMBIOS no entry point\n");
    return;
  }
  const auto* entry = static_cast<const smbios::EntryPoint64Layout*>(*entry_table);
  const ByteView table(Physical(entry->TableAddress), entry->TableMaximumSize);
  size_t count = 0;
  const char* vendor = "";
  const char* maker = "";
  for (size_t at = 0; at < table.size();) {
    const auto length = smbios::StructureLength(table.subspan(at));
    if (!length) break;
    const ByteView structure = table.subspan(at, *length);
    if (structure[0] == 0) vendor = StructureString(structure, 1);
    if (structure[0] == 1) maker = StructureString(structure, 1);
    ++count;
    at += *length;
  }
  auto* protocol = FindProtocol<EFI_SMBIOS_PROTOCOL>(EFI_SMBIOS_PROTOCOL_GUID);
  serial_log::Print(
      "Zera test: SMBIOS %u structures, BIOS vendor %a, system maker %a, 32-bit entry %a, "
      "protocol %u.%u\n",
      count, vendor, maker, FindConfigurationTable(SMBIOS_TABLE_GUID) ? "present" : "absent",
      protocol != nullptr ? protocol->MajorVersion : 0,
      protocol != nullptr ? protocol->MinorVersion : 0);
}

void ReportCollation() {
  auto* current =
      FindProtocol<EFI_UNICODE_COLLATION2_PROTOCOL>(EFI_UNICODE_COLLATION2_PROTOCOL_GUID);
  auto* older = FindProtocol<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID);
  if (current == nullptr || older == nullptr) {
    serial_log::Print("Zera test: collation missing\n");
    return;
  }
  CHAR16 name[] = u"BOOTX64.EFI";
  CHAR16 pattern[] = u"*.[a-f]fi";
  CHAR16 lower[] = u"bootx64.efi";
  serial_log::Print("Zera test: collation %a and %a, pattern %a, same name %a\n",
                    current->SupportedLanguages, older->SupportedLanguages,
                    current->MetaiMatch(current, name, pattern) ? "matches" : "fails",
                    older->StriColl(older, name, lower) == 0 ? "yes" : "no");
}

void ConnectEverything(EFI_BOOT_SERVICES* bs) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return;
  for (UINTN i = 0; i < count; ++i) bs->ConnectController(handles[i], nullptr, nullptr, TRUE);
  bs->FreePool(handles);
}

void ReportDevicePathText(EFI_BOOT_SERVICES* bs) {
  auto* to_text =
      FindProtocol<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID);
  auto* from_text =
      FindProtocol<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (to_text == nullptr || from_text == nullptr ||
      EFI_ERROR(bs->LocateHandleBuffer(ByProtocol,
                                       const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID),
                                       nullptr, &count, &handles))) {
    serial_log::Print("Zera test: device-path text missing\n");
    return;
  }
  UINTN read_back = 0;
  for (UINTN i = 0; i < count; ++i) {
    const EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(handles[i]);
    CHAR16* text = to_text->ConvertDevicePathToText(path, FALSE, FALSE);
    if (text == nullptr) continue;
    EFI_DEVICE_PATH_PROTOCOL* back = from_text->ConvertTextToDevicePath(text);
    const size_t size = BoundedDevicePathSize(path);
    if (back != nullptr && BoundedDevicePathSize(back) == size &&
        std::memcmp(back, path, size) == 0) {
      ++read_back;
    }
    bs->FreePool(text);
    if (back != nullptr) bs->FreePool(back);
  }
  bs->FreePool(handles);
  serial_log::Print("Zera test: %u of %u device paths read back from their text\n", read_back,
                    count);
}

EFI_HANDLE GraphicsHandle(EFI_BOOT_SERVICES* bs) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol,
                                       const_cast<EFI_GUID*>(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID),
                                       nullptr, &count, &handles))) {
    return nullptr;
  }
  EFI_HANDLE first = handles[0];
  bs->FreePool(handles);
  return first;
}

void ReportGraphics(EFI_BOOT_SERVICES* bs) {
  EFI_HANDLE handle = GraphicsHandle(bs);
  if (handle == nullptr) {
    serial_log::Print("Zera test: graphics missing\n");
    return;
  }
  void* interface = nullptr;
  bs->HandleProtocol(handle, const_cast<EFI_GUID*>(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), &interface);
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL blue = {255, 0, 0, 0};
  const EFI_STATUS drawn = gop->Blt(gop, &blue, EfiBltVideoFill, 0, 0, 0, 0, 16, 16, 0);
  const Pooled<CHAR16> where = DevicePathAsText(DevicePathOfHandle(handle), true, true);
  serial_log::Print("Zera test: graphics %ux%u, %u modes, on %s, drawing %r\n",
                    gop->Mode->Info->HorizontalResolution, gop->Mode->Info->VerticalResolution,
                    gop->Mode->MaxMode, where.get() != nullptr ? where.get() : u"?", drawn);
  const EFI_STATUS stopped = bs->DisconnectController(handle, nullptr, nullptr);
  const bool gone = GraphicsHandle(bs) == nullptr;
  const EFI_STATUS started = bs->ConnectController(handle, nullptr, nullptr, TRUE);
  serial_log::Print("Zera test: graphics stop %r (%a), second start %r (%a)\n", stopped,
                    gone ? "gone" : "still there", started,
                    GraphicsHandle(bs) == handle ? "back" : "missing");
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  EFI_BOOT_SERVICES* bs = system->BootServices;
  serial_log::Print("Zera test: platform tables probe dispatched\n");
  ReportAcpi();
  ReportSmbios();
  ReportCollation();
  ConnectEverything(bs);
  ReportDevicePathText(bs);
  ReportGraphics(bs);
  return EFI_SUCCESS;
}
