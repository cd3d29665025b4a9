#include "platform/dxe_core/memory_services.h"

namespace dxe {
namespace {
constexpr UINT32 kFirstVendorType = 0x70000000;
}  // namespace

bool MemoryServices::IsAllocatableType(UINT32 type) {
  if (type >= kFirstVendorType) return true;
  return type < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory &&
         type != EfiUnacceptedMemoryType;
}

// The map is changed at TPL_NOTIFY; code running above that could have interrupted a change.
Result<> MemoryServices::CheckCaller() const {
  if (terminated_ || events_.CurrentTpl() > TPL_NOTIFY) return Failure(EFI_UNSUPPORTED);
  return {};
}

Result<> MemoryServices::AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                       EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || !IsAllocatableType(type) || how > AllocateAddress) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  TRY(CheckCaller());
  ScopedTpl lock(events_, TPL_NOTIFY);
  *memory = TRY(pages_.Allocate(how, type, pages, *memory));
  return {};
}

Result<> MemoryServices::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  TRY(CheckCaller());
  ScopedTpl lock(events_, TPL_NOTIFY);
  return pages_.Free(memory, pages);
}

Result<> MemoryServices::GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                      UINTN* descriptor_size, UINT32* descriptor_version) {
  if (events_.CurrentTpl() > TPL_NOTIFY) return Failure(EFI_UNSUPPORTED);
  ScopedTpl lock(events_, TPL_NOTIFY);
  return pages_.GetMemoryMap(map_size, map, map_key, descriptor_size, descriptor_version);
}

Result<> MemoryServices::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr || !IsAllocatableType(type)) return Failure(EFI_INVALID_PARAMETER);
  TRY(CheckCaller());
  ScopedTpl lock(events_, TPL_NOTIFY);
  *buffer = TRY(pool_.Allocate(type, size));
  return {};
}

Result<> MemoryServices::FreePool(void* buffer) {
  TRY(CheckCaller());
  ScopedTpl lock(events_, TPL_NOTIFY);
  return pool_.Free(buffer);
}

void* MemoryServices::Allocate(size_t size) {
  void* block = nullptr;
  if (!AllocatePool(EfiBootServicesData, size, &block).has_value()) return nullptr;
  return block;
}

void MemoryServices::Release(void* block) {
  if (block != nullptr) (void)FreePool(block);
}

}  // namespace dxe
