#include "platform/smm/core/image_attributes.h"

namespace smm {
namespace {

constexpr UINT64 kPage = EFI_PAGE_SIZE;

bool IsCode(const PeSection& section) {
  return (section.characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
}

EFI_MEMORY_DESCRIPTOR Describe(bool code, UINT64 start, UINT64 end) {
  return {code ? EfiRuntimeServicesCode : EfiRuntimeServicesData, start, 0, (end - start) / kPage,
          EFI_MEMORY_RUNTIME | (code ? EFI_MEMORY_RO : EFI_MEMORY_XP)};
}

}  // namespace

Result<> ImageAttributesTable::AddImage(const PeImage& image, UINT64 base, UINT64 size) {
  if (base % kPage != 0 || size == 0 || image.SectionAlignment() % kPage != 0) return {};
  const UINT64 end = base + ((size + kPage - 1) & ~(kPage - 1));
  EFI_MEMORY_ATTRIBUTES_TABLE& header = layout_.header;
  const UINT32 first = header.NumberOfEntries;
  // Each piece runs from its start to the next one's: the headers from the base to the first
  // section, the last section to the image's end.
  const auto add = [&](bool code, UINT64 from, UINT64 to) {
    if (header.NumberOfEntries == kMaxEntries) return false;
    layout_.entries[header.NumberOfEntries++] = Describe(code, from, to);
    return true;
  };
  UINT64 at = base;
  bool code = false;  // the headers
  for (size_t index = 0; index < image.SectionCount(); ++index) {
    const PeSection section = image.Section(index);
    const UINT64 start = base + section.virtual_address - image.TeAdjust();
    if (start % kPage != 0 || start < at || start >= end) {
      header.NumberOfEntries = first;
      return {};
    }
    if (start > at && IsCode(section) != code) {
      if (!add(code, at, start)) break;
      at = start;
    }
    code = IsCode(section);
  }
  if (header.NumberOfEntries == kMaxEntries || !add(code, at, end)) {
    header.NumberOfEntries = first;
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  return {};
}

}  // namespace smm
