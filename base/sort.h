// An in-place quick sort over an array of fixed-size elements, with a caller's comparator. It
// needs one scratch element and no other memory; equal elements may change order.
#pragma once

#include "uefi/base_types.h"

// A result of 0 or less means `a` may stay before `b`.
using SortCompare = INTN (*)(const void* a, const void* b);

// Allocates the scratch element, sorts, and frees it. EFI_OUT_OF_RESOURCES, with the array left as
// it was, when the scratch element cannot be had.
EFI_STATUS QuickSortElements(void* buffer, UINTN count, UINTN element_size, SortCompare compare);

// The sort itself; `scratch` holds one element. The last element of each range is its pivot, so
// input that is already in order takes quadratic time, but the stack grows only with the logarithm
// of the count.
void QuickSortRange(void* buffer, UINTN count, UINTN element_size, SortCompare compare,
                    void* scratch);
