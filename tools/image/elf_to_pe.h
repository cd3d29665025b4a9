// Turns a module linked as a static position-independent ELF file into a PE/COFF image.
//
// Each loadable segment becomes one section with its ELF addresses moved up by the size of the
// PE headers (so an address in the ELF file plus header_shift is the RVA in the image), and each
// R_X86_64_RELATIVE or R_386_RELATIVE relocation becomes a base relocation. In memory the sections
// lie 4 KB aligned. In the file, a module that runs where it lies (ModuleKind::runs_in_place)
// keeps its memory layout: sections at their RVA, with their zero-filled part written out. Every
// other image has its sections' data packed after the headers on 512-byte file alignment, without
// the zeros at their ends, which the loader makes. The Authenticode hash takes what follows
// SizeOfHeaders plus the sections' raw sizes as the file's tail, so a file with a hole between
// its parts reads two ways, and a signing tool and a verifier may each take another. The image is
// linked for base 0 and carries no time stamp, so it depends only on the ELF file.
#pragma once

#include "tools/image/elf_file.h"

namespace image {

inline constexpr uint32_t kPeSectionAlignment = 0x1000;
inline constexpr uint32_t kPeFileAlignment = 0x200;  // of images that do not run in place

struct PeConversion {
  Bytes image;
  uint64_t header_shift;  // RVA = ELF address + header_shift
};

PeConversion ElfToPe(const ElfFile& elf, const ModuleKind& kind);

}  // namespace image
