// The test image's probe of the waking vector that an operating system leaves in the 64-bit
// field of the FACS. With "opt/zera/wake-wide" in fw_cfg it copies a piece of 32-bit code into
// ACPI NVS memory, names it there, and, once the data of the S3 resume is saved, puts the machine
// to sleep; the test wakes it and reads what the code says of the mode it was entered in.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/services.h"
#include "pei/lib/fw_cfg.h"
#include "uefi/acpi.h"
#include "uefi/pi/bds_arch.h"

extern "C" const uint8_t ZeraTestWakeCode[], ZeraTestWakeCodeEnd[];

namespace {

constexpr uint32_t kFacpSignature = 0x50434146;  // "FACP"
constexpr size_t kTableHeader = 36;
constexpr size_t kFadtFirmwareCtrl = 36, kFadtPm1aControl = 64, kFadtXFirmwareCtrl = 132;
constexpr size_t kFacsWakingVector = 12, kFacsXWakingVector = 24;
// The S3 sleep type of QEMU's ACPI tables, and the sleep enable bit.
constexpr uint16_t kSleepTypeS3 = 1u << 10, kSleepEnable = 1u << 13;

template <typename T>
T ReadAt(uint64_t address, size_t offset) {
  T value;
  std::memcpy(&value, hw::PhysicalPointer(address + offset), sizeof(value));
  return value;
}

// The FADT through the RSDP and the XSDT (or the RSDT).
uint64_t FindFadt() {
  const void* rsdp = nullptr;
  const EFI_SYSTEM_TABLE& system = *TheSystemTable();
  for (UINTN index = 0; index < system.NumberOfTableEntries; ++index) {
    if (system.ConfigurationTable[index].VendorGuid == EFI_ACPI_20_TABLE_GUID) {
      rsdp = system.ConfigurationTable[index].VendorTable;
    }
  }
  if (rsdp == nullptr) return 0;
  const uint64_t rsdp_address = hw::PhysicalAddressOf(rsdp);
  const bool extended = ReadAt<uint8_t>(rsdp_address, 15) >= 2;
  const uint64_t root =
      extended ? ReadAt<uint64_t>(rsdp_address, 24) : ReadAt<uint32_t>(rsdp_address, 16);
  const size_t entry_size = extended ? 8 : 4;
  const uint32_t length = ReadAt<uint32_t>(root, 4);
  for (size_t offset = kTableHeader; offset + entry_size <= length; offset += entry_size) {
    const uint64_t table =
        extended ? ReadAt<uint64_t>(root, offset) : ReadAt<uint32_t>(root, offset);
    if (ReadAt<uint32_t>(table, 0) == kFacpSignature) return table;
  }
  return 0;
}

void EFIAPI Sleep(EFI_EVENT event, void*) {
  void* interface = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateProtocol(
          const_cast<EFI_GUID*>(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), nullptr, &interface))) {
    return;
  }
  TheBootServices()->CloseEvent(event);
  const uint64_t fadt = FindFadt();
  if (fadt == 0) {
    serial_log::Write("Zera test: the wake probe found no FADT\n");
    return;
  }
  const uint64_t wide = ReadAt<uint32_t>(fadt, 4) >= kFadtXFirmwareCtrl + 8
                            ? ReadAt<uint64_t>(fadt, kFadtXFirmwareCtrl)
                            : 0;
  const uint64_t facs = wide != 0 ? wide : ReadAt<uint32_t>(fadt, kFadtFirmwareCtrl);
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  if (facs == 0 || TheBootServices()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1,
                                                    &page) != EFI_SUCCESS) {
    serial_log::Write("Zera test: the wake probe has no FACS or no page\n");
    return;
  }
  std::memcpy(hw::PhysicalPointer(page), ZeraTestWakeCode,
              static_cast<size_t>(ZeraTestWakeCodeEnd - ZeraTestWakeCode));
  hw::Write32(facs + kFacsWakingVector, 0);
  hw::Write64(facs + kFacsXWakingVector, page);
  serial_log::Print("Zera test: sleeping with the wide vector at %lx\n", page);
  hw::DisableInterrupts();
  hw::Out16(static_cast<uint16_t>(ReadAt<uint32_t>(fadt, kFadtPm1aControl)),
            kSleepTypeS3 | kSleepEnable);
  for (;;) hw::Halt();
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (!pei::FwCfgLookupItem(pei::FwCfgDetect(), "opt/zera/wake-wide").has_value()) {
    return EFI_SUCCESS;
  }
  EFI_EVENT event = nullptr;
  if (TheBootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Sleep, nullptr, &event) !=
      EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  void* registration = nullptr;
  (void)TheBootServices()->RegisterProtocolNotify(
      const_cast<EFI_GUID*>(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), event, &registration);
  return EFI_SUCCESS;
}
