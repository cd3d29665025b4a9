// The zstd sections of the image builder (kZstdSectionGuid), opened while a file's sections are
// searched: a large image that a boot seldom loads lies packed in its volume, and only the
// search that wants it pays for unpacking it. What a search unpacked lives as long as this
// object, so the caller keeps it until it has copied out what it found.
#pragma once

#include "base/buffer.h"
#include "base/formats/firmware_volume.h"
#include "base/vector.h"

namespace dxe {

class PackedSections final : public SectionExtractor {
 public:
  Extraction Extract(const FfsSection& section) override;

 private:
  Vector<Buffer> unpacked_;
};

}  // namespace dxe
