// Building the HOBs that describe the machine to DXE. Modules append through a HobSink: the PEI
// services' CreateHob in the firmware, a HobListBuilder in tests. The typed builders below fill
// the PI layouts.
#pragma once

#include "base/bytes.h"
#include "uefi/pi/hob.h"

namespace pei {

class HobSink {
 public:
  // A new HOB of `length` bytes with its header filled in and the rest zero.
  virtual Result<MutableByteView> Append(UINT16 type, size_t length) = 0;

 protected:
  ~HobSink() = default;
};

// System memory as DXE takes it: present, initialised, tested and capable of every cache type.
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTestedMemoryAttributes =
    EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
    EFI_RESOURCE_ATTRIBUTE_TESTED | EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE |
    EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE |
    EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
static_assert(kTestedMemoryAttributes == 0x3C07);
// Device memory: present, initialised, tested, uncacheable.
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kMmioAttributes =
    EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
    EFI_RESOURCE_ATTRIBUTE_TESTED | EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE;
static_assert(kMmioAttributes == 0x407);
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kIoAttributes =
    EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED;

Result<> AddResourceHob(HobSink& sink, EFI_RESOURCE_TYPE type,
                        EFI_RESOURCE_ATTRIBUTE_TYPE attributes, uint64_t start, uint64_t length);
inline Result<> AddRamSpanHob(HobSink& sink, uint64_t start, uint64_t length) {
  return AddResourceHob(sink, EFI_RESOURCE_SYSTEM_MEMORY, kTestedMemoryAttributes, start, length);
}
inline Result<> AddMmioSpanHob(HobSink& sink, uint64_t start, uint64_t length) {
  return AddResourceHob(sink, EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, start, length);
}
// System memory below the legacy video hole.
inline Result<> AddLowRamHob(HobSink& sink) { return AddRamSpanHob(sink, 0, 0xA0000); }

Result<> AddAllocationHob(HobSink& sink, uint64_t base, uint64_t length, EFI_MEMORY_TYPE type);
Result<> AddFvHob(HobSink& sink, uint64_t base, uint64_t length);
Result<> AddCpuHob(HobSink& sink, uint8_t memory_bits, uint8_t io_bits);
// A GUID HOB; returns its data area of `size` bytes, zeroed.
Result<MutableByteView> AddGuidHob(HobSink& sink, const EFI_GUID& name, size_t size);
inline Result<> AddGuidDataHob(HobSink& sink, const EFI_GUID& name, ByteView data) {
  const MutableByteView area = TRY(AddGuidHob(sink, name, data.size()));
  if (!data.empty()) std::memcpy(area.data(), data.data(), data.size());
  return {};
}

}  // namespace pei
