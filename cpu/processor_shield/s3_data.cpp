#include "cpu/processor_shield/s3_data.h"

#include <cstring>

#include "base/hardware.h"
#include "uefi/system_table.h"

namespace shield {
namespace {

constexpr UINT64 k4Gb = UINT64{1} << 32;
constexpr UINT64 kPage = EFI_PAGE_SIZE;
constexpr UINT64 kStartupReach = 0x100000;

#pragma pack(push, 1)
struct DescriptorImage {
  UINT16 Limit;
  UINT32 Base;
};
#pragma pack(pop)
static_assert(sizeof(DescriptorImage) == 6);

bool Below4Gb(UINT64 address, UINT64 size) { return address < k4Gb && size <= k4Gb - address; }

template <typename T>
Result<T> ReadOutside(UINT64 address) {
  if (!Below4Gb(address, sizeof(T))) return Failure(EFI_INVALID_PARAMETER);
  T value;
  std::memcpy(&value, hw::PhysicalPointer(address), sizeof(T));
  return value;
}

class Copier {
 public:
  explicit Copier(SmramAllocator& smram) : smram_(smram) {}

  // A copy of [source, source + size), or 0 for no source.
  Result<UINT64> Copy(UINT64 source, UINT64 size) {
    if (source == 0 || size == 0) return UINT64{0};
    if (!Below4Gb(source, size)) return Failure(EFI_INVALID_PARAMETER);
    const UINT64 copy = TRY(Allocate(size));
    std::memcpy(hw::PhysicalPointer(copy), hw::PhysicalPointer(source), size);
    return copy;
  }

  Result<UINT64> Allocate(UINT64 size) {
    const UINT64 memory = smram_.Allocate(size);
    if (memory == 0) return Failure(EFI_OUT_OF_RESOURCES);
    return memory;
  }

  // The headers and each table's entries.
  Result<UINT64> CopyRegisterTables(UINT64 source, UINT32 count) {
    const UINT64 tables = TRY(Copy(source, UINT64{count} * sizeof(cpu::RegisterTableHeader)));
    for (UINT32 index = 0; tables != 0 && index < count; ++index) {
      auto* header = static_cast<cpu::RegisterTableHeader*>(
          hw::PhysicalPointer(tables + UINT64{index} * sizeof(cpu::RegisterTableHeader)));
      if (header->EntryCount > kMostRegisterEntries) return Failure(EFI_INVALID_PARAMETER);
      header->Entries =
          TRY(Copy(header->Entries, UINT64{header->EntryCount} * sizeof(cpu::RegisterTableEntry)));
      if (header->Entries == 0) header->EntryCount = 0;
    }
    return tables;
  }

  // GDT, IDT and handler in one buffer, followed by the two images that name the copies.
  Result<> CopyDescriptorTables(cpu::ProcessorS3Record& record) {
    const auto gdtr = TRY(ReadOutside<DescriptorImage>(record.Gdtr));
    const auto idtr = TRY(ReadOutside<DescriptorImage>(record.Idtr));
    const UINT64 gdt_size = UINT64{gdtr.Limit} + 1;
    const UINT64 idt_size = UINT64{idtr.Limit} + 1;
    const UINT64 handler_size =
        record.MachineCheckHandler == 0 ? 0 : record.MachineCheckHandlerSize;
    if (!Below4Gb(gdtr.Base, gdt_size) || !Below4Gb(idtr.Base, idt_size) ||
        !Below4Gb(record.MachineCheckHandler, handler_size)) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    const UINT64 images = gdt_size + idt_size + handler_size;
    const UINT64 buffer = TRY(Allocate(images + UINT64{2} * sizeof(DescriptorImage)));
    auto* bytes = static_cast<uint8_t*>(hw::PhysicalPointer(buffer));
    std::memcpy(bytes, hw::PhysicalPointer(gdtr.Base), gdt_size);
    std::memcpy(bytes + gdt_size, hw::PhysicalPointer(idtr.Base), idt_size);
    if (handler_size != 0) {
      std::memcpy(bytes + gdt_size + idt_size, hw::PhysicalPointer(record.MachineCheckHandler),
                  handler_size);
      record.MachineCheckHandler = buffer + gdt_size + idt_size;
    } else {
      record.MachineCheckHandler = 0;
      record.MachineCheckHandlerSize = 0;
    }
    const DescriptorImage new_gdtr = {gdtr.Limit, static_cast<UINT32>(buffer)};
    const DescriptorImage new_idtr = {idtr.Limit, static_cast<UINT32>(buffer + gdt_size)};
    std::memcpy(bytes + images, &new_gdtr, sizeof(new_gdtr));
    std::memcpy(bytes + images + sizeof(new_gdtr), &new_idtr, sizeof(new_idtr));
    record.Gdtr = buffer + images;
    record.Idtr = buffer + images + sizeof(new_gdtr);
    return {};
  }

 private:
  SmramAllocator& smram_;
};

}  // namespace

Result<ProcessorS3Copy> CopyProcessorS3Record(UINT64 address, SmramAllocator& smram) {
  ProcessorS3Copy copy = {};
  cpu::ProcessorS3Record& record = copy.record;
  record = TRY(ReadOutside<cpu::ProcessorS3Record>(address));
  if (record.ProcessorCount > kMostS3Processors) return Failure(EFI_INVALID_PARAMETER);
  // A start-up IPI can name only a page below 1 MB.
  if (record.ProcessorCount != 0 &&
      (record.StartupVector % kPage != 0 || record.StartupVector >= kStartupReach ||
       !Below4Gb(record.StackAddress, UINT64{record.StackSize} * record.ProcessorCount))) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  Copier copier(smram);
  const UINT32 count = record.ProcessorCount;
  record.MtrrTable = TRY(copier.Copy(record.MtrrTable, sizeof(pei::MTRR_SNAPSHOT)));
  record.PreRelocationRegisterTables =
      TRY(copier.CopyRegisterTables(record.PreRelocationRegisterTables, count));
  record.RegisterTables = TRY(copier.CopyRegisterTables(record.RegisterTables, count));
  TRY(copier.CopyDescriptorTables(record));

  cpu::ProcessorS3Status& status = record.Status;
  const UINT64 threads = UINT64{status.PackageCount} * status.MaxCoreCount * status.MaxThreadCount;
  if (status.PackageCount > kMostS3Processors || status.MaxCoreCount > kMostS3Processors ||
      status.MaxThreadCount > kMostS3Processors || threads > kMostS3Processors) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  status.ThreadCounts = TRY(copier.Copy(status.ThreadCounts, status.PackageCount * UINT64{4}));
  status.Locations =
      TRY(copier.Copy(status.Locations, count * UINT64{sizeof(cpu::ProcessorLocation)}));
  if (threads != 0) {
    copy.core_semaphores = TRY(copier.Allocate(threads * sizeof(UINT32)));
    copy.package_semaphores = TRY(copier.Allocate(threads * sizeof(UINT32)));
  }
  return copy;
}

UINT32 RegisterTableOf(UINT64 tables, UINT32 count, UINT32 apic_id) {
  if (tables == 0) return kNoTable;
  for (UINT32 index = 0; index < count; ++index) {
    cpu::RegisterTableHeader header;
    std::memcpy(&header, hw::PhysicalPointer(tables + UINT64{index} * sizeof(header)),
                sizeof(header));
    if (header.InitialApicId == apic_id) return index;
  }
  return kNoTable;
}

}  // namespace shield
