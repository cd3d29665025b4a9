// Turns a module linked as a static position-independent ELF file into a PE/COFF image.
//
// Each loadable segment becomes one section with its ELF addresses moved up by the size of the
// PE headers (so an address in the ELF file plus HeaderShift() is the RVA in the image), and each
// R_X86_64_RELATIVE or R_386_RELATIVE relocation becomes a base relocation. The image's file
// layout is its memory layout: sections lie at their RVA in the file, 4 KB aligned, with their
// zero-filled part written out, so that a volume can run it where it lies. The image is linked
// for base 0 and carries no time stamp, so it depends only on the ELF file.
#pragma once

#include "tools/image/elf_file.h"

namespace image {

inline constexpr uint32_t kPeSectionAlignment = 0x1000;

struct PeConversion {
  Bytes image;
  uint64_t header_shift;  // RVA = ELF address + header_shift
};

PeConversion ElfToPe(const ElfFile& elf, const ModuleKind& kind);

}  // namespace image
