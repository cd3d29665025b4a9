// The memory boot services over the page allocator and the pool: argument checks, the priority
// lock, and the end of allocation at ExitBootServices. It is also the allocator the rest of the
// core allocates its records from, so those come out of boot-services pool.
#pragma once

#include "base/allocator.h"
#include "platform/dxe_core/events.h"
#include "platform/dxe_core/page_allocator.h"
#include "platform/dxe_core/pool.h"

namespace dxe {

class MemoryServices final : public Allocator {
 public:
  MemoryServices(PhysicalMemory& memory, EFI_PHYSICAL_ADDRESS limit, EventService& events)
      : pages_(memory, limit), pool_(pages_), events_(events) {}

  Result<> Initialize(const MemoryDescription& description) {
    return pages_.Initialize(description);
  }

  Result<> AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                         EFI_PHYSICAL_ADDRESS* memory);
  Result<> FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  Result<> GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                        UINTN* descriptor_size, UINT32* descriptor_version);
  Result<> AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  Result<> FreePool(void* buffer);

  // Whether a memory type may be asked for: the standard types that name an allocation, and the
  // ranges set aside for platform and operating-system vendors.
  static bool IsAllocatableType(UINT32 type);

  // From ExitBootServices on, the map belongs to the operating system.
  void Terminate() { terminated_ = true; }
  UINTN MapKey() const { return pages_.MapKey(); }
  PageAllocator& Pages() { return pages_; }

  void* Allocate(size_t size) override;
  void Release(void* block) override;

 private:
  Result<> CheckCaller() const;

  PageAllocator pages_;
  Pool pool_;
  EventService& events_;
  bool terminated_ = false;
};

}  // namespace dxe
