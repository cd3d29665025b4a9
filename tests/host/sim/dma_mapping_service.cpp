/*
 * Fills a DMA mapping protocol table whose entries lead back to the service object, and carries
 * out the calls on a block of simulated RAM. Allocations and bounce buffers both take their pages
 * from that block through Carve, which only moves forward, so releasing them clears the records
 * but gives no room back. For bounced buffers, Map copies data in for a device read and Unmap
 * copies it out after a device write. The four counted calls pass through Failing, which may stop
 * them before they change a page or a mapping.
 */
#include "tests/host/sim/dma_mapping_service.h"

#include <cstring>

namespace sim {
namespace {

constexpr UINTN kPageSize = 0x1000;

}  // namespace

DmaMappingService::DmaMappingService(Machine& machine) : machine_(machine) {
  machine.AddRam(kSharedBase, kSharedSize);
  table_.service = this;
  DMA_MAPPING_PROTOCOL& protocol = table_.protocol;
  protocol.Revision = 1;
  // The table holds plain function pointers, so these lambdas capture nothing and find the service
  // through the protocol pointer they are given.
  protocol.SetAttribute = [](DMA_MAPPING_PROTOCOL*, EFI_HANDLE, void*, UINT64)
                              EFIAPI { return EFI_UNSUPPORTED; };
  protocol.Map = [](DMA_MAPPING_PROTOCOL* self, DMA_MAPPING_OPERATION operation, void* host,
                    UINTN* size, EFI_PHYSICAL_ADDRESS* device, void** token)
                     EFIAPI { return Of(self).Map(operation, host, size, device, token); };
  protocol.Unmap = [](DMA_MAPPING_PROTOCOL* self, void* token)
                       EFIAPI { return Of(self).Unmap(token); };
  protocol.AllocateBuffer =
      [](DMA_MAPPING_PROTOCOL* self, EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
         UINTN pages, void** host, UINT64 attributes)
          EFIAPI { return Of(self).AllocateBuffer(type, memory_type, pages, host, attributes); };
  protocol.FreeBuffer = [](DMA_MAPPING_PROTOCOL* self, UINTN pages, void* host)
                            EFIAPI { return Of(self).FreeBuffer(pages, host); };
}

DmaMappingService& DmaMappingService::Of(DMA_MAPPING_PROTOCOL* protocol) {
  // The cast holds only while protocol is the first member of Table, so that both have the same
  // address.
  return *reinterpret_cast<Table*>(protocol)->service;
}

size_t DmaMappingService::Calls(Call call) const {
  auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

bool DmaMappingService::Failing(Call call) {
  // The count goes up even for a call that is then refused for its arguments. A planned failure
  // strikes once: after 3 Map calls, Fail(kMap, 1) aims at count 5, so the fourth passes, the
  // fifth fails and the sixth passes again.
  const size_t count = ++calls_[call];
  if (!failing_ || failing_->first != call || failing_->second != count) return false;
  failing_.reset();
  return true;
}

uint64_t DmaMappingService::Carve(uint64_t size) {
  // Sizes are rounded up to whole pages, so 0x1001 bytes take 0x2000. The region's 0x100000 bytes
  // thus serve 256 single pages over the service's lifetime.
  const uint64_t rounded = (size + kPageSize - 1) & ~uint64_t{kPageSize - 1};
  if (rounded > kSharedBase + kSharedSize - next_) return 0;
  const uint64_t address = next_;
  next_ += rounded;
  return address;
}

EFI_STATUS DmaMappingService::AllocateBuffer(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                             UINTN pages, void** host, UINT64 attributes) {
  // The request is noted before any check, so Allocations() also lists the ones that failed.
  allocations_.push_back({type, memory_type, pages, attributes});
  if (Failing(Call::kAllocate)) return EFI_OUT_OF_RESOURCES;
  if (memory_type != EfiBootServicesData || host == nullptr ||
      (attributes & ~DMA_MAPPING_ATTRIBUTE_DUAL_ADDRESS_CYCLE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t address = Carve(pages * kPageSize);
  if (address == 0) return EFI_OUT_OF_RESOURCES;
  *host = machine_.RamPointer(address, pages * kPageSize);
  pages_[*host] = pages;
  return EFI_SUCCESS;
}

EFI_STATUS DmaMappingService::FreeBuffer(UINTN pages, void* host) {
  if (Failing(Call::kFree)) return EFI_INVALID_PARAMETER;
  auto found = pages_.find(host);
  // The page count must equal the one allocated; a part of a buffer cannot be freed. A refused
  // call keeps the record, so AllReleased() stays false.
  if (found == pages_.end() || found->second != pages) return EFI_INVALID_PARAMETER;
  pages_.erase(found);
  return EFI_SUCCESS;
}

// A common buffer must be a page the service gave out, which the device reaches where it is; a
// bus-master buffer of private memory is bounced through shared memory.
EFI_STATUS DmaMappingService::Map(DMA_MAPPING_OPERATION operation, void* host, UINTN* size,
                                  uint64_t* device, void** token) {
  operations_.push_back(operation);
  map_sizes_.push_back(*size);
  if (Failing(Call::kMap)) return EFI_DEVICE_ERROR;
  auto* bytes = static_cast<uint8_t*>(host);
  // The size is stored before it may be shortened below, so Unmap works with the full size asked
  // for.
  Mapping mapping = {operation, bytes, 0, *size};
  if (operation == DmaMappingOperationBusMasterCommonBuffer ||
      operation == DmaMappingOperationBusMasterCommonBuffer64) {
    const uint64_t address = machine_.PhysicalAddressOf(bytes);
    // Turning the address back into a pointer confirms that it stands for the same memory; the
    // other two tests require the buffer to start in the shared region.
    if (machine_.RamPointer(address, *size) != bytes || address < kSharedBase ||
        address >= kSharedBase + kSharedSize) {
      return EFI_UNSUPPORTED;
    }
    mapping.device = address;
  } else {
    mapping.device = Carve(*size);
    if (mapping.device == 0) return EFI_OUT_OF_RESOURCES;
    if (operation == DmaMappingOperationBusMasterRead ||
        operation == DmaMappingOperationBusMasterRead64) {
      // Only a device read needs the contents beforehand; for a device write, the copy is made in
      // Unmap.
      std::memcpy(machine_.RamPointer(mapping.device, *size), bytes, *size);
    }
  }
  if (map_short_) {
    // The flag is cleared on use, so one Map alone reports a byte less: 511 for 512 asked.
    map_short_ = false;
    --*size;
  }
  // Tokens are counted from 1, so a null token never matches a mapping.
  const uint64_t id = next_token_++;
  mappings_[id] = mapping;
  *device = mapping.device;
  *token = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
  return EFI_SUCCESS;
}

EFI_STATUS DmaMappingService::Unmap(void* token) {
  if (Failing(Call::kUnmap)) return EFI_DEVICE_ERROR;
  auto found = mappings_.find(reinterpret_cast<uintptr_t>(token));
  if (found == mappings_.end()) return EFI_INVALID_PARAMETER;
  const Mapping& mapping = found->second;
  if (mapping.operation == DmaMappingOperationBusMasterWrite ||
      mapping.operation == DmaMappingOperationBusMasterWrite64) {
    // The copy must come before the erase, since mapping refers into the map's entry.
    std::memcpy(mapping.host, machine_.RamPointer(mapping.device, mapping.size), mapping.size);
  }
  mappings_.erase(found);
  return EFI_SUCCESS;
}

}  // namespace sim
