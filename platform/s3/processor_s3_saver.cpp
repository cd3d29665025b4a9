// ProcessorS3Saver: the processor data for an S3 resume in the configuration with SMM, given to
// the SMM processor driver before the platform is ready to lock, through the configuration value
// ProcessorS3RecordAddress. It names a reserved page below 1 MB from which the application
// processors start, stacks in ACPI NVS memory for every processor slot (so that processors added
// later have one too), a GDT and an empty IDT, the boot processor's MTRRs as they stand at the end
// of DXE, and an empty register table of each kind for every processor.
#include ZERA_CONFIG_HEADER

#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/hob_list.h"
#include "base/pages.h"
#include "base/services.h"
#include "cpu/lib/mp_core_data.h"
#include "cpu/lib/processor_s3_record.h"
#include "pcd/lib/token.h"
#include "pei/lib/mtrr.h"
#include "uefi/event_groups.h"

namespace {

constexpr UINT64 kBelow4Gb = 0xFFFFFFFF;
// A start-up IPI names a page below 1 MB; conventional memory there ends at 640 KB.
constexpr UINT64 kStartupPageLimit = 0x9FFFF;
constexpr UINT32 kStackSize = 0x2000;

// Null, flat data at 0x08, flat 32-bit code at 0x10: what the start-up code loads.
constexpr UINT64 kGdt[] = {0, 0x00CF93000000FFFF, 0x00CF9B000000FFFF};
constexpr size_t kIdtEntries = 32;

#pragma pack(push, 1)
struct DescriptorImage {
  UINT16 Limit;
  UINT32 Base;
};
#pragma pack(pop)

// The fields of the data page that do not depend on the processor count; the arrays follow.
struct DataPage {
  cpu::ProcessorS3Record record;
  DescriptorImage gdtr;
  DescriptorImage idtr;
  UINT32 thread_count;
  UINT64 gdt[std::size(kGdt)];
  UINT64 idt[kIdtEntries];
  pei::MTRR_SNAPSHOT mtrrs;
};

EFI_BOOT_SERVICES* g_boot = nullptr;
DataPage* g_data = nullptr;

struct Processors {
  const cpu::CpuInfoRecord* records;
  UINT32 count;
};

Result<Processors> FindProcessors() {
  const ByteView hobs = TRY(HobListAt(TheHobList()));
  const auto hob = TRY(FindGuidHob(hobs, cpu::MP_CORE_DATA_HOB_GUID));
  if (!hob) return Failure(EFI_NOT_FOUND);
  const auto address = TRY(ByteReader(hob->data).Read<UINT64>());
  cpu::MP_CORE_DATA data;
  std::memcpy(&data, hw::PhysicalPointer(address), sizeof(data));
  if (data.CpuCount == 0) return Failure(EFI_NOT_FOUND);
  return Processors{static_cast<const cpu::CpuInfoRecord*>(hw::PhysicalPointer(data.CpuInfo)),
                    data.CpuCount};
}

Result<UINT64> AllocatePages(EFI_MEMORY_TYPE type, UINT64 limit, UINT64 pages) {
  EFI_PHYSICAL_ADDRESS memory = limit;
  TRY(FromStatus(g_boot->AllocatePages(AllocateMaxAddress, type, pages, &memory)));
  std::memset(hw::PhysicalPointer(memory), 0, pages * EFI_PAGE_SIZE);
  return memory;
}

// What DXE may still have changed is taken as late as it can be.
void EFIAPI AtEndOfDxe(EFI_EVENT event, void*) {
  g_boot->CloseEvent(event);
  pei::TakeMtrrSnapshot(g_data->mtrrs);
}

Result<UINT64> SaveProcessorData(UINT32 slots) {
  const Processors present = TRY(FindProcessors());
  const UINT32 count = present.count;
  const UINT64 tables_size = UINT64{count} * sizeof(cpu::RegisterTableHeader);
  const UINT64 locations_size = UINT64{count} * sizeof(cpu::ProcessorLocation);
  const UINT64 size = sizeof(DataPage) + 2 * tables_size + locations_size;
  const UINT64 base = TRY(AllocatePages(EfiACPIMemoryNVS, kBelow4Gb, PagesFor(size)));
  const UINT64 startup = TRY(AllocatePages(EfiReservedMemoryType, kStartupPageLimit, 1));
  if (slots < count) slots = count;
  const UINT64 stacks =
      TRY(AllocatePages(EfiACPIMemoryNVS, kBelow4Gb, UINT64{slots} * kStackSize / EFI_PAGE_SIZE));

  auto* page = static_cast<DataPage*>(hw::PhysicalPointer(base));
  const auto at = [&](const void* field) {
    return base + (static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(page));
  };
  std::memcpy(page->gdt, kGdt, sizeof(kGdt));
  page->gdtr = {static_cast<UINT16>(sizeof(kGdt) - 1), static_cast<UINT32>(at(page->gdt))};
  page->idtr = {static_cast<UINT16>(sizeof(page->idt) - 1), static_cast<UINT32>(at(page->idt))};
  pei::TakeMtrrSnapshot(page->mtrrs);

  const UINT64 pre_relocation = base + sizeof(DataPage);
  const UINT64 tables = pre_relocation + tables_size;
  const UINT64 locations = tables + tables_size;
  for (UINT32 index = 0; index < count; ++index) {
    cpu::RegisterTableHeader header = {};
    header.InitialApicId = present.records[index].InitialApicId;
    std::memcpy(hw::PhysicalPointer(pre_relocation + UINT64{index} * sizeof(header)), &header,
                sizeof(header));
    std::memcpy(hw::PhysicalPointer(tables + UINT64{index} * sizeof(header)), &header,
                sizeof(header));
    // One package of single-thread cores.
    const cpu::ProcessorLocation location = {0, index, 0};
    std::memcpy(hw::PhysicalPointer(locations + UINT64{index} * sizeof(location)), &location,
                sizeof(location));
  }
  page->thread_count = count;

  cpu::ProcessorS3Record& record = page->record;
  record.StartupVector = startup;
  record.Gdtr = at(&page->gdtr);
  record.Idtr = at(&page->idtr);
  record.StackAddress = stacks;
  record.StackSize = kStackSize;
  record.ProcessorCount = count;
  record.MtrrTable = at(&page->mtrrs);
  record.PreRelocationRegisterTables = pre_relocation;
  record.RegisterTables = tables;
  record.Status = {1, count, 1, 0, at(&page->thread_count), locations};
  g_data = page;
  return at(&record);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  g_boot = system_table->BootServices;
  void* interface = nullptr;
  if (EFI_ERROR(g_boot->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr,
                                       &interface))) {
    return EFI_NOT_FOUND;
  }
  const auto& tokens = *static_cast<const PCD_TOKEN_PROTOCOL*>(interface);
  if (!Get(tokens, tokens::kSmmS3Enabled)) return EFI_UNSUPPORTED;
  const auto record = SaveProcessorData(Get(tokens, tokens::kPossibleCpuCount));
  if (!record) {
    serial_log::Print("Zera: no processor data for S3: %r\n", record.error());
    return record.error();
  }
  if (const EFI_STATUS status = Set(tokens, tokens::kProcessorS3RecordAddress, *record);
      EFI_ERROR(status)) {
    return status;
  }
  EFI_EVENT event = nullptr;
  return g_boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AtEndOfDxe, nullptr,
                               &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event);
}
