// The HOB list is read in two passes: resources and volumes first, because the volumes that lie
// in RAM must be held before the early phase's own allocations, which may cover them too.
#include "platform/dxe_core/hand_off.h"

#include <algorithm>
#include <cstring>

#include "base/hob_list.h"
#include "uefi/pi/hob.h"

namespace dxe {
namespace {

constexpr UINT8 kDefaultAddressBits = 36;

// RAM that the early phase has not tested is left out: nothing here tests memory.
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kUsableRam = EFI_RESOURCE_ATTRIBUTE_PRESENT |
                                                   EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                                   EFI_RESOURCE_ATTRIBUTE_TESTED;

struct CapabilityBit {
  EFI_RESOURCE_ATTRIBUTE_TYPE resource;
  UINT64 memory;
};
constexpr CapabilityBit kCapabilities[] = {
    {EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE, EFI_MEMORY_UC},
    {EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE, EFI_MEMORY_WC},
    {EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE, EFI_MEMORY_WT},
    {EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE, EFI_MEMORY_WB},
    {EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED, EFI_MEMORY_UCE},
    {EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE, EFI_MEMORY_RP},
    {EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE, EFI_MEMORY_WP},
    {EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE, EFI_MEMORY_XP},
    {EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE, EFI_MEMORY_RO},
    {EFI_RESOURCE_ATTRIBUTE_PERSISTABLE, EFI_MEMORY_NV},
    {EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE, EFI_MEMORY_MORE_RELIABLE},
};

UINT64 CapabilitiesOf(EFI_RESOURCE_ATTRIBUTE_TYPE attributes) {
  UINT64 capabilities = 0;
  for (const CapabilityBit& bit : kCapabilities) {
    if ((attributes & bit.resource) != 0) capabilities |= bit.memory;
  }
  return capabilities;
}

std::optional<ResourceKind> KindOf(const EFI_HOB_RESOURCE_DESCRIPTOR& hob) {
  switch (hob.ResourceType) {
    case EFI_RESOURCE_SYSTEM_MEMORY:
      if ((hob.ResourceAttribute & kUsableRam) != kUsableRam) return std::nullopt;
      return ResourceKind::kSystemMemory;
    case EFI_RESOURCE_MEMORY_MAPPED_IO:
    case EFI_RESOURCE_FIRMWARE_DEVICE:
    case EFI_RESOURCE_MEMORY_MAPPED_IO_PORT:
      return ResourceKind::kMemoryMappedIo;
    case EFI_RESOURCE_MEMORY_RESERVED:
      return ResourceKind::kReserved;
    case EFI_RESOURCE_IO:
      return ResourceKind::kIo;
    default:
      return std::nullopt;
  }
}

// [base, end) of a range, or nothing for an empty one or one that runs past the address space.
struct Span {
  UINT64 base, end;
};
std::optional<Span> SpanOf(UINT64 base, UINT64 length) {
  if (length == 0 || length - 1 > ~base) return std::nullopt;
  // A range that reaches the very top ends at 2^64, which is one past what UINT64 holds; such a
  // range is cut by one byte, which no allocation can tell.
  return Span{base, length > ~base ? ~UINT64{0} : base + length};
}

// The early allocations in the order they take effect: a later one overrides an earlier one,
// and pages given back are cut out of what came before.
class AllocationList {
 public:
  explicit AllocationList(std::span<EarlyAllocation> storage) : storage_(storage) {}

  Result<> Add(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT32 type) {
    if (!SpanOf(base, length).has_value()) return {};
    if (count_ == storage_.size()) return Failure(EFI_BUFFER_TOO_SMALL);
    storage_[count_++] = {base, length, type};
    return {};
  }

  Result<> GiveBack(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
    const auto freed = SpanOf(base, length);
    if (!freed.has_value()) return {};
    for (size_t index = 0; index < count_;) {
      EarlyAllocation& held = storage_[index];
      const Span span = *SpanOf(held.base, held.length);
      if (freed->end <= span.base || span.end <= freed->base) {
        ++index;
      } else if (freed->base <= span.base && span.end <= freed->end) {
        std::copy(storage_.data() + index + 1, storage_.data() + count_, storage_.data() + index);
        --count_;
      } else if (freed->base <= span.base) {
        held = {freed->end, span.end - freed->end, held.type};
        ++index;
      } else if (span.end <= freed->end) {
        held.length = freed->base - span.base;
        ++index;
      } else {
        // The middle goes: the tail becomes an entry of its own, right after the head, so that
        // it keeps its place among the overrides.
        if (count_ == storage_.size()) return Failure(EFI_BUFFER_TOO_SMALL);
        std::copy_backward(storage_.data() + index + 1, storage_.data() + count_,
                           storage_.data() + count_ + 1);
        ++count_;
        storage_[index + 1] = {freed->end, span.end - freed->end, held.type};
        held.length = freed->base - span.base;
        index += 2;
      }
    }
    return {};
  }

  std::span<const EarlyAllocation> Listed() const { return storage_.first(count_); }

 private:
  std::span<EarlyAllocation> storage_;
  size_t count_ = 0;
};

bool Contains(const EFI_HOB_MEMORY_ALLOCATION_HEADER& allocation, EFI_PHYSICAL_ADDRESS address) {
  const auto span = SpanOf(allocation.MemoryBaseAddress, allocation.MemoryLength);
  return span.has_value() && span->base <= address && address < span->end;
}

struct FirstPass {
  size_t resources = 0;
  size_t volumes = 0;
  size_t bins = 0;
  UINT8 address_bits = kDefaultAddressBits;
  EFI_HOB_HANDOFF_INFO_TABLE table = {};
};

Result<> AddVolume(FirstPass& pass, const HandOffStorage& storage, UINT64 base, UINT64 length,
                   std::optional<EFI_GUID> extracted_from) {
  if (!SpanOf(base, length).has_value()) return {};
  for (size_t index = 0; index < pass.volumes; ++index) {
    VolumeLocation& known = storage.volumes[index];
    if (known.base != base) continue;
    if (!known.extracted_from.has_value()) known.extracted_from = extracted_from;
    return {};
  }
  if (pass.volumes == storage.volumes.size()) return Failure(EFI_BUFFER_TOO_SMALL);
  storage.volumes[pass.volumes++] = {base, length, extracted_from};
  return {};
}

Result<> CopyTypeInformation(FirstPass& pass, const HandOffStorage& storage, ByteView data) {
  // Entries past what the storage holds are dropped: the bins only keep addresses steady.
  if (storage.type_information.empty()) return {};
  ByteReader reader(data);
  const size_t room = storage.type_information.size() - 1;
  pass.bins = 0;
  while (pass.bins < room) {
    const auto entry = reader.Read<EFI_MEMORY_TYPE_INFORMATION>();
    if (!entry.has_value() || entry->Type == kMemoryTypeInformationEnd) break;
    storage.type_information[pass.bins++] = *entry;
  }
  storage.type_information[pass.bins++] = {kMemoryTypeInformationEnd, 0};
  return {};
}

Result<FirstPass> ReadResourcesAndVolumes(ByteView list, const HandOffStorage& storage) {
  FirstPass pass;
  HobReader reader(list);
  bool first = true;
  while (auto hob = TRY(reader.Next())) {
    if (first) {
      if (hob->type != EFI_HOB_TYPE_HANDOFF) return Failure(EFI_VOLUME_CORRUPTED);
      pass.table = TRY(hob->As<EFI_HOB_HANDOFF_INFO_TABLE>());
      first = false;
      continue;
    }
    switch (hob->type) {
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        const auto resource = TRY(hob->As<EFI_HOB_RESOURCE_DESCRIPTOR>());
        const auto kind = KindOf(resource);
        if (!kind.has_value() || !SpanOf(resource.PhysicalStart, resource.ResourceLength)) break;
        if (pass.resources == storage.resources.size()) return Failure(EFI_BUFFER_TOO_SMALL);
        storage.resources[pass.resources++] = {resource.PhysicalStart, resource.ResourceLength,
                                               *kind, CapabilitiesOf(resource.ResourceAttribute)};
        break;
      }
      case EFI_HOB_TYPE_FV: {
        const auto volume = TRY(hob->As<EFI_HOB_FIRMWARE_VOLUME>());
        TRY(AddVolume(pass, storage, volume.BaseAddress, volume.Length, std::nullopt));
        break;
      }
      case EFI_HOB_TYPE_FV2: {
        const auto volume = TRY(hob->As<EFI_HOB_FIRMWARE_VOLUME2>());
        TRY(AddVolume(pass, storage, volume.BaseAddress, volume.Length, volume.FileName));
        break;
      }
      case EFI_HOB_TYPE_FV3: {
        const auto volume = TRY(hob->As<EFI_HOB_FIRMWARE_VOLUME3>());
        TRY(AddVolume(pass, storage, volume.BaseAddress, volume.Length,
                      volume.ExtractedFv != 0 ? std::optional(volume.FileName) : std::nullopt));
        break;
      }
      case EFI_HOB_TYPE_CPU:
        pass.address_bits = TRY(hob->As<EFI_HOB_CPU>()).SizeOfMemorySpace;
        break;
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        const auto guid = TRY(hob->As<EFI_HOB_GUID_TYPE>());
        if (guid.Name == EFI_MEMORY_TYPE_INFORMATION_GUID) {
          TRY(CopyTypeInformation(pass, storage, hob->bytes.subspan(sizeof(EFI_HOB_GUID_TYPE))));
        }
        break;
      }
      default:
        break;
    }
  }
  if (first) return Failure(EFI_VOLUME_CORRUPTED);
  return pass;
}

}  // namespace

Result<HandOff> ReadHandOff(ByteView list, EFI_PHYSICAL_ADDRESS list_address,
                            EFI_PHYSICAL_ADDRESS core_address, const HandOffStorage& storage) {
  const FirstPass pass = TRY(ReadResourcesAndVolumes(list, storage));
  const std::span<const Resource> resources = storage.resources.first(pass.resources);
  const std::span<const VolumeLocation> volumes = storage.volumes.first(pass.volumes);

  // What the early phase used without describing it: its HOB list with the pool behind it, and
  // the volumes that were copied into RAM. Allocation HOBs that cover them come later and win.
  AllocationList allocations(storage.allocations);
  TRY(allocations.Add(list_address, list.size(), EfiBootServicesData));
  const EFI_HOB_HANDOFF_INFO_TABLE& table = pass.table;
  if (table.EfiFreeMemoryBottom > table.EfiMemoryBottom) {
    TRY(allocations.Add(table.EfiMemoryBottom, table.EfiFreeMemoryBottom - table.EfiMemoryBottom,
                        EfiBootServicesData));
  }
  for (const VolumeLocation& volume : volumes) {
    const Span held = *SpanOf(volume.base, volume.length);
    for (const Resource& resource : resources) {
      if (resource.kind != ResourceKind::kSystemMemory) continue;
      const Span ram = *SpanOf(resource.base, resource.length);
      const UINT64 base = std::max(held.base, ram.base);
      const UINT64 end = std::min(held.end, ram.end);
      if (base < end) TRY(allocations.Add(base, end - base, EfiBootServicesData));
    }
  }

  std::optional<CoreImage> core_image;
  bool core_from_module = false;
  HobReader reader(list);
  while (auto hob = TRY(reader.Next())) {
    if (hob->type != EFI_HOB_TYPE_MEMORY_ALLOCATION) continue;
    const auto allocation = TRY(hob->As<EFI_HOB_MEMORY_ALLOCATION>()).AllocDescriptor;
    if (allocation.MemoryType == EfiConventionalMemory) {
      TRY(allocations.GiveBack(allocation.MemoryBaseAddress, allocation.MemoryLength));
      continue;
    }
    TRY(allocations.Add(allocation.MemoryBaseAddress, allocation.MemoryLength,
                        allocation.MemoryType));
    // The core's own module allocation names it best; any allocation around it will do.
    const bool module = allocation.Name == EFI_HOB_MEMORY_ALLOC_MODULE_GUID &&
                        hob->bytes.size() >= sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE);
    if (Contains(allocation, core_address) && (!core_from_module || module)) {
      core_image = CoreImage{allocation.MemoryBaseAddress, allocation.MemoryLength};
      core_from_module = module;
    }
  }

  return HandOff{
      .memory = {.resources = resources,
                 .allocations = allocations.Listed(),
                 .type_information = storage.type_information.first(pass.bins),
                 .address_bits = pass.address_bits},
      .volumes = volumes,
      .boot_mode = table.BootMode,
      .core_image = core_image,
  };
}

}  // namespace dxe
