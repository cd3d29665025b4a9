// S3Saver: what the next S3 resume needs, saved at the end of DXE once the ACPI tables are in
// place. The context record (FACS, boot script, the runner's stack) and the runner record lie in
// ACPI NVS memory below 4 GB together with the copies of the four lock boxes that name them.
#include ZERA_CONFIG_HEADER

#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "pei/lib/memory_lock_box.h"
#include "pei/lib/s3_records.h"
#include "uefi/acpi.h"
#include "uefi/event_groups.h"
#include "uefi/pi/hob.h"

namespace {

constexpr uint64_t kBelow4Gb = 0xFFFFFFFF;
constexpr UINTN kStackPages = 8;  // 32 KB for the runner
constexpr uint64_t kPage = 0x1000;

// The first page holds the records and the copies of the boxes; the script follows, then the
// stack.
struct SavedPage {
  pei::S3ContextRecord context;
  pei::S3RunnerRecord runner;
  uint64_t context_address;
  uint64_t runner_address;
  pei::S3ContextRecord context_copy;
  pei::S3RunnerRecord runner_copy;
  uint64_t context_address_copy;
  uint64_t runner_address_copy;
};
static_assert(sizeof(SavedPage) <= kPage);

// The boot script of this machine: nothing that the wake-up reset clears needs the firmware's
// hands on these machines without SMM, so it is the end entry alone.
constexpr pei::BootScriptEntry kScript[] = {{pei::BootScriptKind::kEnd, 0, {}, 0, 0}};

EFI_BOOT_SERVICES* g_boot = nullptr;
EFI_SYSTEM_TABLE* g_system = nullptr;
bool g_saved = false;

template <typename T>
T ReadAt(uint64_t address, size_t offset) {
  T value = {};
  if (const void* bytes = hw::PhysicalPointer(address + offset)) {
    std::memcpy(&value, bytes, sizeof(value));
  }
  return value;
}

const void* ConfigurationTable(const EFI_GUID& guid) {
  for (UINTN index = 0; index < g_system->NumberOfTableEntries; ++index) {
    if (g_system->ConfigurationTable[index].VendorGuid == guid) {
      return g_system->ConfigurationTable[index].VendorTable;
    }
  }
  return nullptr;
}

// The FACS through the RSDP, the XSDT (or the RSDT) and the FADT.
uint64_t FindFacs() {
  const void* rsdp = ConfigurationTable(EFI_ACPI_20_TABLE_GUID);
  if (rsdp == nullptr) return 0;
  const uint64_t rsdp_address = hw::PhysicalAddressOf(rsdp);
  const bool extended = ReadAt<uint8_t>(rsdp_address, 15) >= 2;
  const uint64_t root =
      extended ? ReadAt<uint64_t>(rsdp_address, 24) : ReadAt<uint32_t>(rsdp_address, 16);
  const size_t entry_size = extended ? 8 : 4;
  constexpr size_t kHeaderSize = 36;
  const uint32_t root_length = ReadAt<uint32_t>(root, 4);
  for (size_t offset = kHeaderSize; offset + entry_size <= root_length; offset += entry_size) {
    const uint64_t table =
        extended ? ReadAt<uint64_t>(root, offset) : ReadAt<uint32_t>(root, offset);
    if (ReadAt<uint32_t>(table, 0) != 0x50434146) continue;  // "FACP"
    constexpr size_t kFirmwareCtrl = 36;
    constexpr size_t kXFirmwareCtrl = 132;
    const uint32_t length = ReadAt<uint32_t>(table, 4);
    const uint64_t wide =
        length >= kXFirmwareCtrl + 8 ? ReadAt<uint64_t>(table, kXFirmwareCtrl) : 0;
    return wide != 0 ? wide : ReadAt<uint32_t>(table, kFirmwareCtrl);
  }
  return 0;
}

uint64_t FindRunnerEntry() {
  const auto* list = static_cast<const uint8_t*>(TheHobList());
  if (list == nullptr) return 0;
  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memcpy(&handoff, list, sizeof(handoff));
  const uint64_t size =
      handoff.EfiEndOfHobList - hw::PhysicalAddressOf(list) + sizeof(EFI_HOB_GENERIC_HEADER);
  const auto found = FindGuidHob(ByteView(list, size), pei::kS3RunnerEntryHob);
  if (!found.has_value() || !found->has_value() || (*found)->data.size() < 8) return 0;
  uint64_t entry = 0;
  std::memcpy(&entry, (*found)->data.data(), sizeof(entry));
  return entry;
}

Result<uint64_t> AllocateBelow4Gb(UINTN pages) {
  EFI_PHYSICAL_ADDRESS address = kBelow4Gb;
  TRY(FromStatus(g_boot->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, pages, &address)));
  std::memset(hw::PhysicalPointer(address), 0, pages * kPage);
  return address;
}

Result<> Save() {
  const uint64_t facs = FindFacs();
  const uint64_t entry = FindRunnerEntry();
  if (facs == 0 || entry == 0) return Failure(EFI_NOT_FOUND);

  const uint64_t base = TRY(AllocateBelow4Gb(2 + kStackPages));
  auto* saved = static_cast<SavedPage*>(hw::PhysicalPointer(base));
  const uint64_t script = base + kPage;
  std::memcpy(hw::PhysicalPointer(script), kScript, sizeof(kScript));
  saved->context = {facs, script, sizeof(kScript), base + 2 * kPage, kStackPages * kPage};
  saved->runner = {entry};
  saved->context_address = hw::PhysicalAddressOf(&saved->context);
  saved->runner_address = hw::PhysicalAddressOf(&saved->runner);
  saved->context_copy = saved->context;
  saved->runner_copy = saved->runner;
  saved->context_address_copy = saved->context_address;
  saved->runner_address_copy = saved->runner_address;

  auto* page = static_cast<uint8_t*>(hw::PhysicalPointer(pei::kMemoryLockBoxAreaBase));
  pei::MemoryLockBoxArea area(MutableByteView(page, pei::kMemoryLockBoxAreaSize));
  area.Prepare();
  const auto address_of = [](const auto& field) { return hw::PhysicalAddressOf(&field); };
  TRY(area.Save(pei::kS3ContextAddressBox, address_of(saved->context_address),
                address_of(saved->context_address_copy), 8, 0));
  TRY(area.Save(pei::kS3ContextBox, address_of(saved->context), address_of(saved->context_copy),
                sizeof(pei::S3ContextRecord), pei::kLockBoxRestoreInPlace));
  TRY(area.Save(pei::kS3RunnerAddressBox, address_of(saved->runner_address),
                address_of(saved->runner_address_copy), 8, 0));
  return area.Save(pei::kS3RunnerBox, address_of(saved->runner), address_of(saved->runner_copy),
                   sizeof(pei::S3RunnerRecord), pei::kLockBoxRestoreInPlace);
}

void EFIAPI AtEndOfDxe(EFI_EVENT event, void*) {
  g_boot->CloseEvent(event);
  if (g_saved) return;
  g_saved = true;
  const Result<> saved = Save();
  if (saved.has_value()) {
    serial_log::Write("Zera: saved for S3\n");
  } else {
    serial_log::Print("Zera: nothing saved for S3, the machine cannot resume: %r\n", saved.error());
  }
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  g_system = system_table;
  g_boot = system_table->BootServices;
  void* interface = nullptr;
  if (EFI_ERROR(g_boot->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr,
                                       &interface))) {
    return EFI_NOT_FOUND;
  }
  // QEMU offers S3 or not; without it there is nothing to save.
  if (!Get(*static_cast<const PCD_TOKEN_PROTOCOL*>(interface), tokens::kSmmS3Enabled)) {
    return EFI_UNSUPPORTED;
  }
  EFI_EVENT event = nullptr;
  return g_boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AtEndOfDxe, nullptr,
                               &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event);
}
