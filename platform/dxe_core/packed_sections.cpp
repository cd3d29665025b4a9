#include "platform/dxe_core/packed_sections.h"

#include "base/formats/packed_volumes.h"
#include "base/zstd/heap_zstd.h"

namespace dxe {
namespace {

// No image of ours comes near this; a frame that claims more is damaged.
constexpr size_t kLargestUnpacked = size_t{64} << 20;

}  // namespace

Extraction PackedSections::Extract(const FfsSection& section) {
  if (section.type != EFI_SECTION_GUID_DEFINED) return {};
  const auto guided = ReadGuidDefinedSection(section);
  if (!guided || guided->definition != kZstdSectionGuid) return {};
  auto unpacked = UnpackZstdFrame(guided->data, kLargestUnpacked);
  if (!unpacked || !unpacked_.Append(std::move(*unpacked))) return {Extraction::kFailed};
  const Buffer& sections = unpacked_.back();
  return {Extraction::kExtracted, {sections.data(), sections.size()}, 0};
}

}  // namespace dxe
