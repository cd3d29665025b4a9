#include "pei/lib/page_allocation.h"

#include "base/bytes.h"
#include "base/pages.h"

namespace pei {
namespace {

constexpr uint32_t kFvWeakAlignment = 1u << 31;
constexpr uint32_t kFvAlignmentShift = 16;
constexpr uint32_t kFvAlignmentMask = 0x1F;
constexpr uint64_t kFvMinimumAlignment = 8;

}  // namespace

uint64_t GrabAlignedPages(PageServices& services, uint64_t pages, uint64_t alignment) {
  if (pages == 0) return 0;
  if (alignment <= EFI_PAGE_SIZE) return services.AllocatePages(PageType::kBootServicesData, pages);
  const uint64_t total = pages + PagesFor(alignment);
  const uint64_t base = services.AllocatePages(PageType::kBootServicesData, total);
  if (base == 0) return 0;
  const uint64_t aligned = AlignUp(base, alignment);
  const uint64_t head = (aligned - base) / EFI_PAGE_SIZE;
  const uint64_t tail = total - head - pages;
  if (head != 0) services.FreePages(base, head);
  if (tail != 0) services.FreePages(aligned + pages * EFI_PAGE_SIZE, tail);
  return aligned;
}

bool IsFvAligned(uint64_t base, uint32_t attributes) {
  if ((attributes & kFvWeakAlignment) != 0) return true;
  uint64_t alignment = uint64_t{1} << ((attributes >> kFvAlignmentShift) & kFvAlignmentMask);
  if (alignment < kFvMinimumAlignment) alignment = kFvMinimumAlignment;
  return (base & (alignment - 1)) == 0;
}

}  // namespace pei
