// S3Saver: what the next S3 resume needs, saved at the end of DXE once the ACPI tables are in
// place. The context record (FACS, boot script, the runner's stack) and the runner record lie in
// ACPI NVS memory below 4 GB. Without SMM the four lock boxes that name them are copies in the
// same memory, listed in the lock-box area; with SMM they are SealedVault's in SMRAM, reached
// through SMM communication, and the boot script is a box of its own, restored in place, so that
// the operating system cannot change what the resume writes.
#include ZERA_CONFIG_HEADER

#include <bit>
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "pei/lib/fw_cfg.h"
#include "pei/lib/memory_lock_box.h"
#include "pei/lib/pm_timer.h"
#include "pei/lib/s3_records.h"
#include "storage/lib/lock_box_format.h"
#include "uefi/acpi.h"
#include "uefi/event_groups.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/smm_communication.h"
#include "uefi/system_table.h"

namespace {

constexpr uint64_t kBelow4Gb = 0xFFFFFFFF;
constexpr UINTN kStackPages = 8;  // 32 KB for the runner

// The first page holds the records and the copies of the boxes; the script follows, then, with
// SMM, the page of the messages to the vault, then the stack. All of it is taken when the driver
// starts: SMM takes messages only in memory that existed before the end of DXE.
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
static_assert(sizeof(SavedPage) <= EFI_PAGE_SIZE);
constexpr UINTN kScriptPage = 1;
constexpr UINTN kMessagePage = 2;
constexpr UINTN kStackPage = 3;
constexpr UINTN kSavedPages = kStackPage + kStackPages;

// {5E0C7B94-2D1A-4F83-B6E5-918A3C4D7F20}: the boot script, a box restored in place.
constexpr EFI_GUID kBootScriptBox = {
    0x5E0C7B94, 0x2D1A, 0x4F83, {0xB6, 0xE5, 0x91, 0x8A, 0x3C, 0x4D, 0x7F, 0x20}};

// The script page: the entries, then what the fw_cfg DMA of the script reads and writes.
constexpr size_t kMostScriptEntries = 16;
struct [[gnu::packed]] FwCfgDmaAccess {
  uint32_t control;  // all three big-endian
  uint32_t length;
  uint64_t address;
};
struct ScriptPage {
  pei::BootScriptEntry entries[kMostScriptEntries];
  FwCfgDmaAccess access;
  uint64_t smi_features;
};
static_assert(sizeof(ScriptPage) <= EFI_PAGE_SIZE);

constexpr uint32_t kDmaControlSelect = 1u << 3;
constexpr uint32_t kDmaControlWrite = 1u << 4;

// The power-management registers: the SMI enables at +0x30, the timer at +8.
constexpr uint16_t kPmTimerOffset = 8;
constexpr uint16_t kSmiEnableOffset = 0x30;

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

class ScriptWriter {
 public:
  explicit ScriptWriter(ScriptPage& page) : page_(page) {}
  Result<> Add(pei::BootScriptKind kind, uint8_t width, uint64_t address, uint64_t value) {
    // One place stays for the end entry.
    if (count_ + 1 >= kMostScriptEntries) return Failure(EFI_OUT_OF_RESOURCES);
    page_.entries[count_++] = {kind, width, {}, address, value};
    return {};
  }
  // The size with the end entry, which the zeroed page already holds.
  uint64_t Size() const { return (uint64_t{count_} + 1) * sizeof(pei::BootScriptEntry); }

 private:
  ScriptPage& page_;
  size_t count_ = 0;
};

// What the wake-up reset clears and SMM needs: the SMI enables and the SMI features agreed with
// QEMU, written again as they are now. The features go through a fw_cfg DMA write, whose record
// the script writes afresh each time, since the device writes its result into it.
Result<> AddSmiSetUp(ScriptWriter& script, ScriptPage& page) {
  const uint16_t timer = TRY(pei::SetUpPmTimerBase());
  const uint16_t enables = static_cast<uint16_t>(timer - kPmTimerOffset + kSmiEnableOffset);
  TRY(script.Add(pei::BootScriptKind::kIoWrite, 4, enables, hw::In32(enables)));

  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  const auto requested = TRY(pei::FwCfgLookupItem(fw_cfg, "etc/smi/requested-features"));
  const auto ok = TRY(pei::FwCfgLookupItem(fw_cfg, "etc/smi/features-ok"));
  if (!fw_cfg.dma_usable) return Failure(EFI_UNSUPPORTED);
  pei::FwCfgChooseItem(requested.item);
  pei::FwCfgReadInto(fw_cfg,
                     {reinterpret_cast<uint8_t*>(&page.smi_features), sizeof(page.smi_features)});
  const uint64_t access = hw::PhysicalAddressOf(&page.access);
  const uint64_t features = hw::PhysicalAddressOf(&page.smi_features);
  const uint32_t words[] = {
      std::byteswap((uint32_t{requested.item} << 16) | kDmaControlSelect | kDmaControlWrite),
      std::byteswap(static_cast<uint32_t>(sizeof(page.smi_features))),
      std::byteswap(static_cast<uint32_t>(features >> 32)),
      std::byteswap(static_cast<uint32_t>(features)),
  };
  for (size_t index = 0; index < std::size(words); ++index) {
    TRY(script.Add(pei::BootScriptKind::kMemoryWrite, 4, access + uint64_t{4} * index,
                   words[index]));
  }
  TRY(script.Add(pei::BootScriptKind::kIoWrite, 4, pei::kFwCfgDmaHighPort,
                 std::byteswap(static_cast<uint32_t>(access >> 32))));
  TRY(script.Add(pei::BootScriptKind::kIoWrite, 4, pei::kFwCfgDmaLowPort,
                 std::byteswap(static_cast<uint32_t>(access))));
  // QEMU checks the request when features-ok is chosen.
  return script.Add(pei::BootScriptKind::kIoWrite, 2, pei::kFwCfgSelectorPort, ok.item);
}

// The boxes in the lock-box area, with their copies in the saved page.
class MemoryBoxes {
 public:
  MemoryBoxes()
      : area_(
            MutableByteView(static_cast<uint8_t*>(hw::PhysicalPointer(pei::kMemoryLockBoxAreaBase)),
                            pei::kMemoryLockBoxAreaSize)) {
    area_.Prepare();
  }
  Result<> Save(const EFI_GUID& guid, const void* home, const void* copy, uint32_t size,
                uint64_t attributes) {
    return area_.Save(guid, hw::PhysicalAddressOf(home), hw::PhysicalAddressOf(copy), size,
                      attributes);
  }

 private:
  pei::MemoryLockBoxArea area_;
};

// The boxes in SealedVault, which keeps its own copies: a save, then the attributes.
class VaultBoxes {
 public:
  VaultBoxes(EFI_SMM_COMMUNICATION_PROTOCOL& communication, uint8_t* message)
      : communication_(communication), message_(message) {}
  Result<> Save(const EFI_GUID& guid, const void* home, const void*, uint32_t size,
                uint64_t attributes) {
    TRY(Send(nv::LockBoxSaveRequest{{nv::kLockBoxSave, sizeof(nv::LockBoxSaveRequest), 0},
                                    guid,
                                    hw::PhysicalAddressOf(home),
                                    size}));
    if (attributes == 0) return {};
    return Send(nv::LockBoxSetAttributesRequest{
        {nv::kLockBoxSetAttributes, sizeof(nv::LockBoxSetAttributesRequest), 0}, guid, attributes});
  }

 private:
  struct [[gnu::packed]] Header {
    EFI_GUID HeaderGuid;
    UINTN MessageLength;
  };

  template <typename Request>
  Result<> Send(const Request& request) {
    const Header header = {nv::kLockBoxServiceGuid, sizeof(Request)};
    std::memcpy(message_, &header, sizeof(header));
    std::memcpy(message_ + sizeof(header), &request, sizeof(request));
    UINTN size = sizeof(header) + sizeof(request);
    TRY(FromStatus(communication_.Communicate(&communication_, message_, &size)));
    nv::LockBoxRequestHeader answer;
    std::memcpy(&answer, message_ + sizeof(header), sizeof(answer));
    if (answer.ReturnStatus == 0) return {};
    return Failure(EncodeError(static_cast<UINTN>(answer.ReturnStatus & 0x7FFFFFFF)));
  }

  EFI_SMM_COMMUNICATION_PROTOCOL& communication_;
  uint8_t* message_;
};

template <typename Boxes>
Result<> SaveBoxes(Boxes& boxes, SavedPage& saved, const ScriptPage* script) {
  TRY(boxes.Save(pei::kS3ContextAddressBox, &saved.context_address, &saved.context_address_copy, 8,
                 0));
  TRY(boxes.Save(pei::kS3ContextBox, &saved.context, &saved.context_copy,
                 sizeof(pei::S3ContextRecord), pei::kLockBoxRestoreInPlace));
  TRY(boxes.Save(pei::kS3RunnerAddressBox, &saved.runner_address, &saved.runner_address_copy, 8,
                 0));
  TRY(boxes.Save(pei::kS3RunnerBox, &saved.runner, &saved.runner_copy, sizeof(pei::S3RunnerRecord),
                 pei::kLockBoxRestoreInPlace));
  if (script == nullptr) return {};
  return boxes.Save(kBootScriptBox, script, nullptr, sizeof(ScriptPage),
                    pei::kLockBoxRestoreInPlace);
}

uint64_t g_base = 0;

Result<> Save() {
  const uint64_t facs = FindFacs();
  const uint64_t entry = FindRunnerEntry();
  if (facs == 0 || entry == 0) return Failure(EFI_NOT_FOUND);

  auto* saved = static_cast<SavedPage*>(hw::PhysicalPointer(g_base));
  auto* script_page =
      static_cast<ScriptPage*>(hw::PhysicalPointer(g_base + kScriptPage * EFI_PAGE_SIZE));
  ScriptWriter script(*script_page);
  if constexpr (settings::kSmmLockBoxes) TRY(AddSmiSetUp(script, *script_page));
  saved->context = {facs, hw::PhysicalAddressOf(script_page), script.Size(),
                    g_base + kStackPage * EFI_PAGE_SIZE, kStackPages * EFI_PAGE_SIZE};
  saved->runner = {entry};
  saved->context_address = hw::PhysicalAddressOf(&saved->context);
  saved->runner_address = hw::PhysicalAddressOf(&saved->runner);
  saved->context_copy = saved->context;
  saved->runner_copy = saved->runner;
  saved->context_address_copy = saved->context_address;
  saved->runner_address_copy = saved->runner_address;

  if constexpr (settings::kSmmLockBoxes) {
    void* interface = nullptr;
    TRY(FromStatus(g_boot->LocateProtocol(
        const_cast<EFI_GUID*>(&EFI_SMM_COMMUNICATION_PROTOCOL_GUID), nullptr, &interface)));
    VaultBoxes boxes(
        *static_cast<EFI_SMM_COMMUNICATION_PROTOCOL*>(interface),
        static_cast<uint8_t*>(hw::PhysicalPointer(g_base + kMessagePage * EFI_PAGE_SIZE)));
    return SaveBoxes(boxes, *saved, script_page);
  } else {
    MemoryBoxes boxes;
    return SaveBoxes(boxes, *saved, nullptr);
  }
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
  EFI_PHYSICAL_ADDRESS base = kBelow4Gb;
  if (const EFI_STATUS status =
          g_boot->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, kSavedPages, &base);
      EFI_ERROR(status)) {
    return status;
  }
  std::memset(hw::PhysicalPointer(base), 0, kSavedPages * EFI_PAGE_SIZE);
  g_base = base;
  EFI_EVENT event = nullptr;
  return g_boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AtEndOfDxe, nullptr,
                               &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event);
}
