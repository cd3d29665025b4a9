// The firmware's maps through the boot services; what they hand out is freed to them once it
// is copied.
#include "storage/smm/boot_memory_maps.h"

#include <cstring>

#include "base/memory_map.h"
#include "base/services.h"

namespace nv {
namespace {

// Boot-services pool that goes back when its holder does.
class BootPool {
 public:
  BootPool() = default;
  // A copy would hold the same block_, and both destructors would hand it to FreePool.
  BootPool(const BootPool&) = delete;
  BootPool& operator=(const BootPool&) = delete;
  ~BootPool() { Release(); }
  Result<> Allocate(UINTN size) {
    // The held block goes back first, since AllocatePool writes over block_ and the old address
    // would be lost.
    Release();
    return FromStatus(TheBootServices()->AllocatePool(EfiBootServicesData, size, &block_));
  }
  void Take(void* block) {
    Release();
    block_ = block;
  }
  void* get() const { return block_; }

 private:
  void Release() {
    if (block_ != nullptr) TheBootServices()->FreePool(block_);
    block_ = nullptr;
  }
  void* block_ = nullptr;
};

struct AttributesTableHeader {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
};

}  // namespace

Result<Buffer> BootMemoryMaps::MemoryMap(size_t& descriptor_size) {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  if (boot == nullptr) return Failure(EFI_NOT_READY);
  MemoryMapCopy map = TRY(FetchMemoryMap(*boot));
  // The firmware may use descriptors longer than the struct this code was built with, so the
  // caller has to step through the map by this size and not by sizeof.
  descriptor_size = map.descriptor_size;
  return Buffer::CopyOf(map.bytes.View().first(map.size));
}

Result<Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>> BootMemoryMaps::MemorySpaceMap() {
  auto* dxe = reinterpret_cast<DXE_SERVICES*>(TheDxeServices());
  if (dxe == nullptr) return Failure(EFI_NOT_READY);
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptors = nullptr;
  TRY(FromStatus(dxe->GetMemorySpaceMap(&count, &descriptors)));
  BootPool held;
  // From here on each return frees the firmware's array, also when Reserve or Append fails through
  // TRY, so descriptors is good only until this function ends.
  held.Take(descriptors);
  Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> copy;
  TRY(copy.Reserve(count));
  for (UINTN index = 0; index < count; ++index) TRY(copy.Append(descriptors[index]));
  return copy;
}

ByteView BootMemoryMaps::MemoryAttributesTable() {
  auto table = FindConfigurationTable(kMemoryAttributesTableGuid);
  if (!table || *table == nullptr) return {};
  AttributesTableHeader header;
  std::memcpy(&header, *table, sizeof(header));
  // Both factors are 32 bits wide, so the 64-bit sum cannot overflow: 10 entries of 48 bytes give
  // 16 + 480 = 496. The SIZE_MAX check matters only where size_t is narrower.
  const UINT64 size =
      sizeof(header) + UINT64{header.NumberOfEntries} * UINT64{header.DescriptorSize};
  if (size > SIZE_MAX) return {};
  return BytesAt(*table, static_cast<size_t>(size));
}

}  // namespace nv
