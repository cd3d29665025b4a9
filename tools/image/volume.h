// Builds a firmware volume (FFS2, erase polarity 1) for a fixed base address from firmware files.
//
// Each file's image that is laid out in its file as in memory is placed on its section alignment
// and rebased to the address where it will lie, so that it can run in place; pad files fill the
// gaps. An image packed in its file, which a loader must copy out, is stored as it is. The volume
// begins with its header and block map (4 KB blocks), then a pad file that holds the extended
// header with the volume's name and used size, then the files in the order given, then erased
// space.
#pragma once

#include <string>

#include "tools/image/tool.h"

namespace image {

inline constexpr uint32_t kVolumeBlockSize = 0x1000;

struct VolumeSpec {
  std::string label;  // for messages
  uint64_t base;
  uint64_t size;    // the volume's length, or the most it may take when !fixed_size
  bool fixed_size;  // else the length is what the files take, in whole blocks
  EFI_GUID name;
  bool in_place;  // refuse an image whose file layout is not its memory layout
};

struct VolumeInput {
  std::string label;  // for messages
  Bytes file;         // one firmware file
};

Bytes BuildVolume(const VolumeSpec& spec, const std::vector<VolumeInput>& files);

}  // namespace image
