// Page allocations that the PEI services cannot make directly: pages aligned beyond 4 KB, and
// the alignment check of firmware volumes before they are published.
#pragma once

#include <cstdint>

namespace pei {

// EFI memory types of the typed page allocators.
enum class PageType : uint32_t {
  kReserved = 0,
  kBootServicesData = 4,
  kRuntimeServicesData = 6,
};

// The page services of the phase: in PEI, the services table's AllocatePages and FreePages.
class PageServices {
 public:
  // The base of `count` pages, or 0 when none are to be had.
  virtual uint64_t AllocatePages(PageType type, uint64_t count) = 0;
  virtual void FreePages(uint64_t base, uint64_t count) = 0;

 protected:
  ~PageServices() = default;
};

// `pages` boot-services-data pages whose base is a multiple of `alignment` (a power of two), or
// 0. Over-allocates and gives back the head and tail around the aligned span.
uint64_t GrabAlignedPages(PageServices& services, uint64_t pages, uint64_t alignment);

// Whether a firmware volume at `base` with header attributes `attributes` sits on the alignment
// the header asks for.
bool IsFvAligned(uint64_t base, uint32_t attributes);

}  // namespace pei
