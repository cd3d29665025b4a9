#include "pei/lib/hob_sink.h"

namespace pei {
namespace {

template <typename Hob>
Result<> Store(MutableByteView bytes, const Hob& hob) {
  // The header the sink wrote stays; only the body is copied.
  constexpr size_t kHeader = sizeof(EFI_HOB_GENERIC_HEADER);
  if (bytes.size() < sizeof(Hob)) return Failure(EFI_OUT_OF_RESOURCES);
  std::memcpy(bytes.data() + kHeader, reinterpret_cast<const uint8_t*>(&hob) + kHeader,
              sizeof(Hob) - kHeader);
  return {};
}

}  // namespace

Result<> AddResourceHob(HobSink& sink, EFI_RESOURCE_TYPE type,
                        EFI_RESOURCE_ATTRIBUTE_TYPE attributes, uint64_t start, uint64_t length) {
  EFI_HOB_RESOURCE_DESCRIPTOR hob = {};
  hob.ResourceType = type;
  hob.ResourceAttribute = attributes;
  hob.PhysicalStart = start;
  hob.ResourceLength = length;
  return Store(TRY(sink.Append(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(hob))), hob);
}

Result<> AddAllocationHob(HobSink& sink, uint64_t base, uint64_t length, EFI_MEMORY_TYPE type) {
  EFI_HOB_MEMORY_ALLOCATION hob = {};
  hob.AllocDescriptor.MemoryBaseAddress = base;
  hob.AllocDescriptor.MemoryLength = length;
  hob.AllocDescriptor.MemoryType = type;
  return Store(TRY(sink.Append(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(hob))), hob);
}

Result<> AddFvHob(HobSink& sink, uint64_t base, uint64_t length) {
  EFI_HOB_FIRMWARE_VOLUME hob = {};
  hob.BaseAddress = base;
  hob.Length = length;
  return Store(TRY(sink.Append(EFI_HOB_TYPE_FV, sizeof(hob))), hob);
}

Result<> AddCpuHob(HobSink& sink, uint8_t memory_bits, uint8_t io_bits) {
  EFI_HOB_CPU hob = {};
  hob.SizeOfMemorySpace = memory_bits;
  hob.SizeOfIoSpace = io_bits;
  return Store(TRY(sink.Append(EFI_HOB_TYPE_CPU, sizeof(hob))), hob);
}

Result<MutableByteView> AddGuidHob(HobSink& sink, const EFI_GUID& name, size_t size) {
  constexpr size_t kLongestHob = 0xFFF8;
  if (size > kLongestHob - sizeof(EFI_HOB_GUID_TYPE)) return Failure(EFI_OUT_OF_RESOURCES);
  const MutableByteView hob =
      TRY(sink.Append(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + size));
  if (hob.size() < sizeof(EFI_HOB_GUID_TYPE) + size) return Failure(EFI_OUT_OF_RESOURCES);
  std::memcpy(hob.data() + offsetof(EFI_HOB_GUID_TYPE, Name), &name, sizeof(name));
  MutableByteView data = hob.subspan(sizeof(EFI_HOB_GUID_TYPE), size);
  std::memset(data.data(), 0, data.size());
  return data;
}

}  // namespace pei
