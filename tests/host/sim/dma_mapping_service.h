// The DMA mapping service of a guest whose memory is encrypted, over simulated RAM that the guest
// shares with its devices: pages are allocated there, and a buffer of the firmware's own memory
// is mapped by copying it through a bounce buffer there, as the service does on a real machine.
// Every call is counted, and any one of them can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tests/host/sim/machine.h"
#include "uefi/dma_mapping.h"

namespace sim {

class DmaMappingService {
 public:
  static constexpr uint64_t kSharedBase = 0x7F000000;
  static constexpr uint64_t kSharedSize = 0x100000;

  // Adds the shared RAM to `machine`.
  explicit DmaMappingService(Machine& machine);
  DmaMappingService(const DmaMappingService&) = delete;
  DmaMappingService& operator=(const DmaMappingService&) = delete;

  DMA_MAPPING_PROTOCOL* Protocol() { return &table_.protocol; }

  enum class Call { kAllocate, kFree, kMap, kUnmap };
  // The call of that kind after `passing` more succeed fails; or a Map maps one byte less than
  // asked.
  void Fail(Call call, size_t passing = 0) { failing_ = {call, Calls(call) + passing + 1}; }
  void MapShort() { map_short_ = true; }

  // What each AllocateBuffer asked for, in order.
  struct Allocation {
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memory_type;
    UINTN pages;
    UINT64 attributes;
  };
  const std::vector<Allocation>& Allocations() const { return allocations_; }
  // The operation and the size asked of every Map, in order, and whether every allocation and
  // mapping was undone.
  const std::vector<DMA_MAPPING_OPERATION>& Operations() const { return operations_; }
  const std::vector<UINTN>& MapSizes() const { return map_sizes_; }
  bool AllReleased() const { return pages_.empty() && mappings_.empty(); }
  size_t Calls(Call call) const;

 private:
  struct Mapping {
    DMA_MAPPING_OPERATION operation;
    uint8_t* host;
    uint64_t device;
    uint64_t size;
  };

  static DmaMappingService& Of(DMA_MAPPING_PROTOCOL* protocol);
  bool Failing(Call call);
  // `size` bytes of shared RAM, or 0 when it is used up.
  uint64_t Carve(uint64_t size);
  EFI_STATUS AllocateBuffer(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                            void** host, UINT64 attributes);
  EFI_STATUS FreeBuffer(UINTN pages, void* host);
  EFI_STATUS Map(DMA_MAPPING_OPERATION operation, void* host, UINTN* size, uint64_t* device,
                 void** token);
  EFI_STATUS Unmap(void* token);

  // The table with the way back to the service behind it.
  struct Table {
    DMA_MAPPING_PROTOCOL protocol;
    DmaMappingService* service;
  };

  Table table_;
  Machine& machine_;
  uint64_t next_ = kSharedBase;
  std::map<void*, UINTN> pages_;
  std::map<uint64_t, Mapping> mappings_;
  uint64_t next_token_ = 1;
  std::vector<Allocation> allocations_;
  std::vector<DMA_MAPPING_OPERATION> operations_;
  std::vector<UINTN> map_sizes_;
  std::map<Call, size_t> calls_;
  std::optional<std::pair<Call, size_t>> failing_;  // the kind and its count that fails
  bool map_short_ = false;
};

}  // namespace sim
