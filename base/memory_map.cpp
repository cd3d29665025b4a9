#include "base/memory_map.h"

#include "base/bytes.h"

namespace {

// Descriptors of room beyond what GetMemoryMap last asked for.
constexpr size_t kSpareDescriptors = 4;

}  // namespace

EFI_MEMORY_DESCRIPTOR MemoryMapCopy::At(size_t index) const {
  return LoadFrom<EFI_MEMORY_DESCRIPTOR>(bytes.View(), index * descriptor_size);
}

Result<MemoryMapCopy> FetchMemoryMap(EFI_BOOT_SERVICES& boot) {
  MemoryMapCopy map;
  UINTN size = 0;
  UINTN key = 0;
  UINTN descriptor_size = 0;
  UINT32 version = 0;
  for (;;) {
    size = map.bytes.size();
    const EFI_STATUS status =
        boot.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.bytes.data()), &key,
                          &descriptor_size, &version);
    if (status == EFI_SUCCESS) break;
    if (status != EFI_BUFFER_TOO_SMALL) return Failure(status);
    map.bytes = TRY(Buffer::Allocate(size + kSpareDescriptors * descriptor_size));
  }
  if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR)) return Failure(EFI_DEVICE_ERROR);
  map.size = size;
  map.descriptor_size = descriptor_size;
  return map;
}
