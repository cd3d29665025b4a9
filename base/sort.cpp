// The quick sort over fixed-size elements, with the last element of each range as its pivot.
#include "base/sort.h"

#include "base/buffer.h"
#include "base/memory.h"

namespace {

void SwapElements(UINT8* first, UINT8* second, UINTN element_size, void* scratch) {
  if (first == second) return;
  CopyBuffer(scratch, first, element_size);
  CopyBuffer(first, second, element_size);
  CopyBuffer(second, scratch, element_size);
}

// Moves every element that may stay before the pivot (the last element) to the front, then the
// pivot behind them; returns the pivot's new index.
UINTN Partition(UINT8* elements, UINTN count, UINTN element_size, SortCompare compare,
                void* scratch) {
  UINT8* pivot = elements + (count - 1) * element_size;
  UINTN next = 0;
  for (UINTN i = 0; i + 1 < count; ++i) {
    UINT8* element = elements + i * element_size;
    if (compare(element, pivot) <= 0) {
      SwapElements(elements + next * element_size, element, element_size, scratch);
      ++next;
    }
  }
  SwapElements(elements + next * element_size, pivot, element_size, scratch);
  return next;
}

}  // namespace

void QuickSortRange(void* buffer, UINTN count, UINTN element_size, SortCompare compare,
                    void* scratch) {
  auto* elements = static_cast<UINT8*>(buffer);
  while (count >= 2) {
    const UINTN pivot = Partition(elements, count, element_size, compare, scratch);
    const UINTN left = pivot;
    const UINTN right = count - pivot - 1;
    UINT8* right_start = elements + (pivot + 1) * element_size;
    // Recursing into the smaller part and looping on the larger keeps the depth logarithmic even
    // for input in order, where every pivot lands at an end. The parts are disjoint, so the
    // order in which they are sorted does not change the result.
    if (left <= right) {
      QuickSortRange(elements, left, element_size, compare, scratch);
      elements = right_start;
      count = right;
    } else {
      QuickSortRange(right_start, right, element_size, compare, scratch);
      count = left;
    }
  }
}

EFI_STATUS QuickSortElements(void* buffer, UINTN count, UINTN element_size, SortCompare compare) {
  if (count < 2) return EFI_SUCCESS;
  auto scratch = Buffer::Allocate(element_size);
  if (!scratch.has_value()) return scratch.error();
  QuickSortRange(buffer, count, element_size, compare, scratch->data());
  return EFI_SUCCESS;
}
