// memmap [-sfo]: the UEFI memory map, one line per descriptor, with the pages of each type
// summed up and the memory that counts towards the total.
#include "base/memory_map.h"
#include "base/services.h"
#include "base/vector.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"

namespace {

constexpr WideView kStandardFormat = u"-sfo";
constexpr CommandOptionSpec kMemMapOptions[] = {{kStandardFormat, OptionFlag}};

struct MemoryTypeRow {
  const CHAR16* text_name;
  const CHAR16* standard_name;
  bool in_total;
};

// The types the UEFI specification defines, by number.
constexpr MemoryTypeRow kMemoryTypes[] = {
    {u"Reserved", u"Reserved", false},
    {u"LoaderCode", u"LoaderCode", true},
    {u"LoaderData", u"LoaderData", true},
    {u"BS_Code", u"BootServiceCode", true},
    {u"BS_Data", u"BootServiceData", true},
    {u"RT_Code", u"RuntimeCode", true},
    {u"RT_Data", u"RuntimeData", true},
    {u"Available", u"Available", true},
    {u"Unusable", u"UnusableMemory", false},
    {u"ACPI_Recl", u"ACPIReclaimMemory", true},
    {u"ACPI_NVS", u"ACPIMemoryNVS", true},
    {u"MMIO", u"MemoryMappedIO", false},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace", false},
    {u"PalCode", u"PalCode", true},
    {u"Persistent", u"Persistent", true},
};
constexpr size_t kKnownTypes = std::size(kMemoryTypes);

struct OtherType {
  UINT32 type;
  UINT64 pages;
};

struct Totals {
  UINT64 pages[kKnownTypes] = {};
  Vector<OtherType> others;  // ascending by type
  UINT64 total_pages = 0;

  void Add(UINT32 type, UINT64 pages_of_type) {
    if (type < kKnownTypes) {
      pages[type] += pages_of_type;
      if (kMemoryTypes[type].in_total) total_pages += pages_of_type;
      return;
    }
    total_pages += pages_of_type;
    size_t at = 0;
    while (at < others.size() && others[at].type < type) ++at;
    if (at < others.size() && others[at].type == type) {
      others[at].pages += pages_of_type;
      return;
    }
    // Without room only this type's own line is lost; the total still has its pages.
    (void)others.Insert(at, OtherType{type, pages_of_type});
  }

  UINT64 Bytes(EFI_MEMORY_TYPE type) const { return pages[type] * EFI_PAGE_SIZE; }
};

void PrintDescriptor(const EFI_MEMORY_DESCRIPTOR& descriptor, bool standard_format) {
  const UINT64 end = descriptor.PhysicalStart + descriptor.NumberOfPages * EFI_PAGE_SIZE - 1;
  if (descriptor.Type < kKnownTypes) {
    const MemoryTypeRow& row = kMemoryTypes[descriptor.Type];
    if (standard_format) {
      (void)Print(Debug1::kMemoryMapRow, row.standard_name, descriptor.PhysicalStart, end,
                  descriptor.NumberOfPages, descriptor.Attribute);
    } else {
      (void)Print(Debug1::kMemoryMapLine, row.text_name, descriptor.PhysicalStart, end,
                  descriptor.NumberOfPages, descriptor.Attribute);
    }
  } else if (!standard_format) {
    (void)Print(Debug1::kMemoryMapOtherLine, descriptor.Type, descriptor.PhysicalStart, end,
                descriptor.NumberOfPages, descriptor.Attribute);
  }
}

void PrintSummary(const Totals& totals) {
  const UINT64* pages = totals.pages;
  auto bytes = [&](EFI_MEMORY_TYPE type) { return totals.Bytes(type); };
  (void)Print(Debug1::kMemoryMapSummary, pages[EfiReservedMemoryType], bytes(EfiReservedMemoryType),
              pages[EfiLoaderCode], bytes(EfiLoaderCode), pages[EfiLoaderData],
              bytes(EfiLoaderData), pages[EfiBootServicesCode], bytes(EfiBootServicesCode),
              pages[EfiBootServicesData], bytes(EfiBootServicesData), pages[EfiRuntimeServicesCode],
              bytes(EfiRuntimeServicesCode), pages[EfiRuntimeServicesData],
              bytes(EfiRuntimeServicesData), pages[EfiACPIReclaimMemory],
              bytes(EfiACPIReclaimMemory), pages[EfiACPIMemoryNVS], bytes(EfiACPIMemoryNVS),
              pages[EfiMemoryMappedIO], bytes(EfiMemoryMappedIO), pages[EfiMemoryMappedIOPortSpace],
              bytes(EfiMemoryMappedIOPortSpace), pages[EfiPalCode], bytes(EfiPalCode),
              pages[EfiConventionalMemory], bytes(EfiConventionalMemory),
              pages[EfiPersistentMemory], bytes(EfiPersistentMemory));
  for (const OtherType& other : totals.others) {
    (void)Print(Debug1::kMemoryMapOtherSummary, other.type, other.pages,
                other.pages * EFI_PAGE_SIZE);
  }
  const UINT64 total_bytes = totals.total_pages * EFI_PAGE_SIZE;
  (void)Print(Debug1::kMemoryMapTotal, total_bytes >> 20, total_bytes);
}

void PrintSummaryRow(const Totals& totals) {
  auto bytes = [&](EFI_MEMORY_TYPE type) { return totals.Bytes(type); };
  (void)Print(Debug1::kMemoryMapSummaryRow, totals.total_pages * EFI_PAGE_SIZE,
              bytes(EfiReservedMemoryType), bytes(EfiBootServicesCode), bytes(EfiBootServicesData),
              bytes(EfiRuntimeServicesCode), bytes(EfiRuntimeServicesData), bytes(EfiLoaderCode),
              bytes(EfiLoaderData), bytes(EfiConventionalMemory), bytes(EfiMemoryMappedIO),
              bytes(EfiMemoryMappedIOPortSpace), bytes(EfiUnusableMemory),
              bytes(EfiACPIReclaimMemory), bytes(EfiACPIMemoryNVS), bytes(EfiPalCode),
              bytes(EfiPersistentMemory));
}

SHELL_STATUS RunMemMap(CommandContext& context) {
  if (context.Arguments.CountPositionalValues() > 1) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const auto map = FetchMemoryMap(*TheBootServices());
  if (!map) {
    (void)Print(Debug1::kNoMemoryMap, context.Name);
    return SHELL_ACCESS_DENIED;
  }
  const bool standard_format = context.Arguments.HasOption(kStandardFormat);
  if (standard_format) {
    (void)Print(Debug1::kStandardFormatHeader, context.Name);
  } else {
    (void)Print(Debug1::kMemoryMapHeader);
  }
  Totals totals;
  for (size_t index = 0; index < map->Count(); ++index) {
    const EFI_MEMORY_DESCRIPTOR descriptor = map->At(index);
    PrintDescriptor(descriptor, standard_format);
    totals.Add(descriptor.Type, descriptor.NumberOfPages);
  }
  if (standard_format) {
    PrintSummaryRow(totals);
  } else {
    PrintSummary(totals);
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kMemMapCommand = {.Name = u"memmap",
                                              .Options = kMemMapOptions,
                                              .AllowNumbers = false,
                                              .UnknownOption = PrintDebug1Unknown,
                                              .ParseFailed = Debug1ParseFailed,
                                              .Run = RunMemMap};
