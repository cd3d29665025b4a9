// QEMU's firmware configuration interface: numbered items, most of them named files listed in a
// directory item, read through the data port or by DMA. The state is detected once when a module
// starts and then passed to every access.
#pragma once

#include <span>
#include <string_view>

#include "base/buffer.h"
#include "base/result.h"
#include "uefi/dma_mapping.h"

namespace pei {

inline constexpr uint16_t kFwCfgSelectorPort = 0x510;
inline constexpr uint16_t kFwCfgDataPort = 0x511;
inline constexpr uint16_t kFwCfgDmaHighPort = 0x514;
inline constexpr uint16_t kFwCfgDmaLowPort = 0x518;

inline constexpr uint16_t kFwCfgSignatureItem = 0x0000;
inline constexpr uint16_t kFwCfgFeatureItem = 0x0001;
inline constexpr uint16_t kFwCfgCpuCountItem = 0x0005;
inline constexpr uint16_t kFwCfgDirectoryItem = 0x0019;

struct FwCfgState {
  bool available = false;
  bool dma_usable = false;
  // Under memory encryption, the service that maps DMA transfers for the device; null otherwise.
  DMA_MAPPING_PROTOCOL* dma_mapping = nullptr;
};

// Looks for the device's signature and features. DMA is not used under memory encryption, where
// the device could not reach the firmware's private pages.
FwCfgState FwCfgDetect();

// The same for a module that can reach the platform's DMA mapping service: DMA whenever the
// device offers it, under memory encryption through the service that `locate_mapping` finds
// (called only then). EFI_NOT_FOUND when encryption needs the service and there is none.
Result<FwCfgState> FwCfgDetectWithMapping(DMA_MAPPING_PROTOCOL* (*locate_mapping)());

// Selects an item; its read position restarts at 0.
void FwCfgChooseItem(uint16_t item);
// Reads the next bytes of the selected item; zeros when there is no device or a transfer fails.
void FwCfgReadInto(const FwCfgState& state, std::span<uint8_t> buffer);
uint16_t FwCfgReadWord(const FwCfgState& state);
uint32_t FwCfgReadDword(const FwCfgState& state);

// Writes `bytes` into an item from `offset` on, by DMA, the only way the device takes writes:
// EFI_UNSUPPORTED without DMA, EFI_DEVICE_ERROR when the device refuses.
Result<> FwCfgWriteItem(const FwCfgState& state, uint16_t item, uint32_t offset,
                        std::span<const uint8_t> bytes);

struct FwCfgFile {
  uint16_t item;
  uint64_t size;
};

// A file item by exact name: EFI_UNSUPPORTED without the device, EFI_NOT_FOUND when the
// directory has no such name.
Result<FwCfgFile> FwCfgLookupItem(const FwCfgState& state, std::string_view name);

// The whole of a file item in a new buffer.
Result<Buffer> FwCfgReadFile(const FwCfgState& state, std::string_view name);

// The text of a file item into `buffer`, NUL-terminated; returns its length with the NUL.
// EFI_PROTOCOL_ERROR when it does not fit.
Result<size_t> FwCfgFetchText(const FwCfgState& state, std::string_view name,
                              std::span<char> buffer);

// A decimal number (leading blanks and zeros allowed, one line end ignored) that fits in 32
// bits; EFI_PROTOCOL_ERROR for anything else.
Result<uint32_t> FwCfgTextToUint32(const FwCfgState& state, std::string_view name);
// One of the words "true", "yes", "y", "enable", "enabled", "1" or their opposites, in any case.
Result<bool> FwCfgTextToBool(const FwCfgState& state, std::string_view name);

}  // namespace pei
