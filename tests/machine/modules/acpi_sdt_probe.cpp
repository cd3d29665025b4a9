// A DXE driver for the test image that reads QEMU's DSDT through the SDT protocol's object
// interface as a driver from elsewhere would: it finds \_SB.PCI0 and its _HID, counts the devices,
// methods and names of the whole tree by GetChild, and writes the table out in hexadecimal so
// that the test can have iasl count the same objects.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/services.h"
#include "uefi/acpi.h"

namespace {

constexpr size_t kDumpLineBytes = 64;
constexpr uint16_t kDeviceOp = 0x5B82;
constexpr uint16_t kMethodOp = 0x14;
constexpr uint16_t kNameOp = 0x08;
// \_SB.PCI0 and _HID as AML encodes them: the root, a dual name, and a single name.
constexpr uint8_t kPciRootPath[] = {'\\', 0x2E, '_', 'S', 'B', '_', 'P', 'C', 'I', '0'};
constexpr uint8_t kHidPath[] = {'_', 'H', 'I', 'D'};
// The same path as ASL text, as drivers written for other firmware pass it.
constexpr char kPciRootText[] = "\\_SB.PCI0";

struct Counts {
  UINTN devices = 0;
  UINTN methods = 0;
  UINTN names = 0;
  UINTN objects = 0;
};

uint16_t OpcodeOf(EFI_ACPI_SDT_PROTOCOL* sdt, EFI_ACPI_HANDLE handle) {
  EFI_ACPI_DATA_TYPE type = EFI_ACPI_DATA_TYPE_NONE;
  const void* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(sdt->GetOption(handle, 0, &type, &data, &size))) return 0xFFFF;
  if (type != EFI_ACPI_DATA_TYPE_OPCODE) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return size == 2 ? static_cast<uint16_t>(bytes[0] << 8 | bytes[1]) : bytes[0];
}

// Two handles for one object give the same opcode address.
bool SameObject(EFI_ACPI_SDT_PROTOCOL* sdt, EFI_ACPI_HANDLE a, EFI_ACPI_HANDLE b) {
  EFI_ACPI_DATA_TYPE type = EFI_ACPI_DATA_TYPE_NONE;
  const void* first = nullptr;
  const void* second = nullptr;
  UINTN size = 0;
  return !EFI_ERROR(sdt->GetOption(a, 0, &type, &first, &size)) &&
         !EFI_ERROR(sdt->GetOption(b, 0, &type, &second, &size)) && first == second;
}

void Count(EFI_ACPI_SDT_PROTOCOL* sdt, EFI_ACPI_HANDLE parent, Counts& counts) {
  EFI_ACPI_HANDLE child = nullptr;
  for (;;) {
    // The next child is found from the one before, which is closed once that is done.
    EFI_ACPI_HANDLE previous = child;
    if (sdt->GetChild(parent, &child) != EFI_SUCCESS) child = nullptr;
    if (previous != nullptr) sdt->Close(previous);
    if (child == nullptr) return;
    ++counts.objects;
    const uint16_t opcode = OpcodeOf(sdt, child);
    if (opcode == kDeviceOp) ++counts.devices;
    if (opcode == kMethodOp) ++counts.methods;
    if (opcode == kNameOp) ++counts.names;
    Count(sdt, child, counts);
  }
}

void Dump(const uint8_t* table, UINTN length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (UINTN at = 0; at < length; at += kDumpLineBytes) {
    char hex[2 * kDumpLineBytes + 1];
    UINTN used = 0;
    for (UINTN i = at; i < length && i < at + kDumpLineBytes; ++i) {
      hex[used++] = kDigits[table[i] >> 4];
      hex[used++] = kDigits[table[i] & 0xF];
    }
    hex[used] = 0;
    serial_log::Print("Zera test: DSDT %a\n", hex);
  }
}

void ReportDsdt(EFI_ACPI_SDT_PROTOCOL* sdt) {
  EFI_ACPI_SDT_HEADER* table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  for (UINTN index = 0;; ++index) {
    if (EFI_ERROR(sdt->GetAcpiTable(index, &table, &version, &key))) {
      serial_log::Print("Zera test: AML no DSDT\n");
      return;
    }
    if (std::memcmp(&table->Signature, "DSDT", 4) == 0) break;
  }
  EFI_ACPI_HANDLE root = nullptr;
  if (EFI_ERROR(sdt->OpenSdt(key, &root))) {
    serial_log::Print("Zera test: AML DSDT does not open\n");
    return;
  }
  EFI_ACPI_HANDLE pci = nullptr;
  EFI_ACPI_HANDLE hid = nullptr;
  const EFI_STATUS found = sdt->FindPath(root, const_cast<uint8_t*>(kPciRootPath), &pci);
  const EFI_STATUS found_hid =
      pci == nullptr ? EFI_NOT_FOUND : sdt->FindPath(pci, const_cast<uint8_t*>(kHidPath), &hid);
  EFI_ACPI_HANDLE by_text = nullptr;
  const EFI_STATUS found_text = sdt->FindPath(root, const_cast<char*>(kPciRootText), &by_text);
  serial_log::Print(
      "Zera test: AML \\_SB.PCI0 %r opcode %x, _HID %r opcode %x, as text %r %a\n", found,
      pci == nullptr ? 0 : OpcodeOf(sdt, pci), found_hid, hid == nullptr ? 0 : OpcodeOf(sdt, hid),
      found_text,
      by_text != nullptr && pci != nullptr && SameObject(sdt, by_text, pci) ? "same" : "other");
  if (by_text != nullptr) sdt->Close(by_text);
  Counts counts;
  Count(sdt, root, counts);
  serial_log::Print("Zera test: AML %u devices, %u methods, %u names, %u objects\n", counts.devices,
                    counts.methods, counts.names, counts.objects);
  if (hid != nullptr) sdt->Close(hid);
  if (pci != nullptr) sdt->Close(pci);
  sdt->Close(root);
  Dump(reinterpret_cast<const uint8_t*>(table), table->Length);
  serial_log::Print("Zera test: DSDT end\n");
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  auto* sdt = FindProtocol<EFI_ACPI_SDT_PROTOCOL>(EFI_ACPI_SDT_PROTOCOL_GUID);
  if (sdt == nullptr) {
    serial_log::Print("Zera test: AML no SDT protocol\n");
    return EFI_SUCCESS;
  }
  ReportDsdt(sdt);
  return EFI_SUCCESS;
}
