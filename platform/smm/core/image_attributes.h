// The SMM memory-attributes table: the pages of every image in SMRAM, its code as runtime code
// that may not be written and its headers and data as runtime data that may not be run. The
// processor driver reads it at the lock to set up SMM's page table accordingly.
#pragma once

#include <cstddef>

#include "base/formats/pe_image.h"
#include "base/result.h"
#include "uefi/system_table.h"

namespace smm {

class ImageAttributesTable {
 public:
  constexpr ImageAttributesTable() = default;

  // Adds the image loaded at `base`, `size` bytes long. An image whose sections do not start on
  // pages of their own is left out, since no attribute fits both its code and its data.
  // OUT_OF_RESOURCES when the table is full; then nothing of the image is added.
  Result<> AddImage(const PeImage& image, UINT64 base, UINT64 size);

  // The header followed by its entries, as the configuration table holds it.
  void* Table() { return &layout_; }
  const EFI_MEMORY_ATTRIBUTES_TABLE& Header() const { return layout_.header; }
  const EFI_MEMORY_DESCRIPTOR& Entry(size_t index) const { return layout_.entries[index]; }

  static constexpr size_t kMaxEntries = 320;

 private:
  struct Layout {
    EFI_MEMORY_ATTRIBUTES_TABLE header = {EFI_MEMORY_ATTRIBUTES_TABLE_VERSION, 0,
                                          sizeof(EFI_MEMORY_DESCRIPTOR), 0};
    EFI_MEMORY_DESCRIPTOR entries[kMaxEntries] = {};
  };
  static_assert(offsetof(Layout, entries) == sizeof(EFI_MEMORY_ATTRIBUTES_TABLE));

  Layout layout_;
};

}  // namespace smm
