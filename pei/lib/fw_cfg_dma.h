// The fw_cfg device's DMA interface: a 16-byte request record whose address goes to the DMA
// ports, after which the device does the work and clears the record's control word. The record
// and the data are the firmware's own memory, or, where the guest's memory is encrypted and the
// device cannot read it, a page and mappings that the platform's DMA mapping service makes.
#pragma once

#include <cstdint>

#include "uefi/dma_mapping.h"

namespace pei {

inline constexpr uint32_t kFwCfgDmaControlError = 1u << 0;
inline constexpr uint32_t kFwCfgDmaControlRead = 1u << 1;
inline constexpr uint32_t kFwCfgDmaControlSkip = 1u << 2;
inline constexpr uint32_t kFwCfgDmaControlSelect = 1u << 3;
inline constexpr uint32_t kFwCfgDmaControlWrite = 1u << 4;

// Where the data of one request goes: nowhere (select, skip), or `length` bytes at `data` that
// the device writes (a read of the item) or reads (a write into it).
struct FwCfgDmaData {
  void* data = nullptr;
  bool device_writes = false;
};

// One request; false when the device reports an error, or when `mapping` is given and one of its
// calls fails or maps less than asked.
bool FwCfgDmaRequest(DMA_MAPPING_PROTOCOL* mapping, uint32_t control, uint32_t length,
                     FwCfgDmaData data);

}  // namespace pei
