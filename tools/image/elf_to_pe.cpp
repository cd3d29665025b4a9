#include "tools/image/elf_to_pe.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace image {

namespace {

constexpr uint32_t kAlignment = kPeSectionAlignment;
constexpr uint64_t kLinkedBase = 0;

bool IsUnwindTable(const ElfSection& section) {
  return section.name == ".eh_frame" || section.name == ".eh_frame_hdr";
}

// Sections that only a dynamic linker reads, and unwind tables, which nothing here reads.
bool IsLeftOut(const ElfSection& section) {
  constexpr uint32_t kLinkerTypes[] = {SHT_DYNSYM, SHT_DYNAMIC,    SHT_HASH,       SHT_GNU_HASH,
                                       SHT_REL,    SHT_RELA,       SHT_RELR,       SHT_STRTAB,
                                       SHT_NOTE,   SHT_GNU_versym, SHT_GNU_verdef, SHT_GNU_verneed};
  return std::ranges::find(kLinkerTypes, section.type) != std::end(kLinkerTypes) ||
         IsUnwindTable(section) || section.name == ".interp";
}

// One PE section: the kept ELF sections of one loadable segment.
struct Piece {
  const char* name;
  uint32_t characteristics;
  uint64_t start;     // ELF address, page-aligned
  uint64_t end;       // ELF address
  uint64_t data_end;  // ELF address after the last byte that the ELF file holds
  std::vector<const ElfSection*> sections;
};

std::vector<Piece> CollectPieces(const ElfFile& elf) {
  std::vector<const ElfSegment*> loads;
  for (const ElfSegment& segment : elf.Segments()) {
    if (segment.type == PT_TLS) throw BuildError(elf.Path() + ": thread-local storage");
    if (segment.type == PT_INTERP) throw BuildError(elf.Path() + ": asks for a dynamic linker");
    if (segment.type == PT_LOAD && segment.memory_size != 0) loads.push_back(&segment);
  }
  std::ranges::sort(loads, {}, &ElfSegment::address);

  std::vector<Piece> pieces;
  for (const ElfSegment* segment : loads) {
    if ((segment->flags & PF_X) != 0 && (segment->flags & PF_W) != 0) {
      throw BuildError(elf.Path() + ": a segment is both writable and executable");
    }
    Piece piece{".rdata", IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ, UINT64_MAX, 0, 0,
                {}};
    if ((segment->flags & PF_X) != 0) {
      piece.name = ".text";
      piece.characteristics = IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ;
    } else if ((segment->flags & PF_W) != 0) {
      piece.name = ".data";
      piece.characteristics =
          IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;
    }
    for (const ElfSection& section : elf.Sections()) {
      if ((section.flags & SHF_ALLOC) == 0 || IsLeftOut(section) || section.size == 0) continue;
      if (section.address < segment->address ||
          section.address >= segment->address + segment->memory_size) {
        continue;
      }
      if ((section.flags & SHF_TLS) != 0) throw BuildError(elf.Path() + ": thread-local storage");
      piece.start = std::min(piece.start, section.address & ~uint64_t{kAlignment - 1});
      piece.end = std::max(piece.end, section.address + section.size);
      if (section.type != SHT_NOBITS) {
        piece.data_end = std::max(piece.data_end, section.address + section.size);
      }
      piece.sections.push_back(&section);
    }
    if (piece.sections.empty()) continue;
    if (!pieces.empty() && piece.start < AlignUp(pieces.back().end, kAlignment)) {
      throw BuildError(elf.Path() + ": two segments share a page; link with -z max-page-size=" +
                       std::to_string(kAlignment));
    }
    pieces.push_back(std::move(piece));
  }
  if (pieces.empty()) throw BuildError(elf.Path() + ": nothing to load");
  return pieces;
}

const char* RelocationName(bool is64, uint32_t type) {
  if (is64) {
    switch (type) {
      case R_X86_64_64:
        return "R_X86_64_64";
      case R_X86_64_GLOB_DAT:
        return "R_X86_64_GLOB_DAT";
      case R_X86_64_JUMP_SLOT:
        return "R_X86_64_JUMP_SLOT";
      case R_X86_64_IRELATIVE:
        return "R_X86_64_IRELATIVE";
      case R_X86_64_COPY:
        return "R_X86_64_COPY";
      case R_X86_64_TPOFF64:
        return "R_X86_64_TPOFF64";
      default:
        return "an x86-64 relocation";
    }
  }
  switch (type) {
    case R_386_32:
      return "R_386_32";
    case R_386_GLOB_DAT:
      return "R_386_GLOB_DAT";
    case R_386_JMP_SLOT:
      return "R_386_JMP_SLOT";
    case R_386_IRELATIVE:
      return "R_386_IRELATIVE";
    case R_386_COPY:
      return "R_386_COPY";
    default:
      return "an IA32 relocation";
  }
}

// Where in the memory image a relocation lands, or nullopt when it lands in an unwind table.
std::optional<uint64_t> RelocationTarget(const ElfFile& elf, const std::vector<Piece>& pieces,
                                         const ElfRelocation& relocation, size_t width) {
  for (const Piece& piece : pieces) {
    for (const ElfSection* section : piece.sections) {
      if (section->type != SHT_NOBITS && relocation.offset >= section->address &&
          relocation.offset + width <= section->address + section->size) {
        return relocation.offset;
      }
    }
  }
  for (const ElfSection& section : elf.Sections()) {
    if (IsUnwindTable(section) && relocation.offset >= section.address &&
        relocation.offset < section.address + section.size) {
      return std::nullopt;
    }
  }
  throw BuildError(elf.Path() + ": a relocation at " + Hex(relocation.offset) +
                   " lies outside the loaded sections");
}

// The base-relocation directory for fixups of one type at these RVAs, a block per 4 KB page.
Bytes BaseRelocations(std::vector<uint32_t> rvas, uint16_t type) {
  std::ranges::sort(rvas);
  Bytes directory;
  for (size_t first = 0; first < rvas.size();) {
    const uint32_t page = rvas[first] & ~(kBaseRelocationPageSize - 1);
    size_t last = first;
    while (last < rvas.size() && (rvas[last] & ~(kBaseRelocationPageSize - 1)) == page) ++last;
    std::vector<uint16_t> entries;
    for (size_t i = first; i < last; ++i) {
      entries.push_back(static_cast<uint16_t>(type << 12 | (rvas[i] & 0xFFF)));
    }
    if (entries.size() % 2 != 0) entries.push_back(IMAGE_REL_BASED_ABSOLUTE);  // 4-byte blocks
    const IMAGE_BASE_RELOCATION block{
        page, static_cast<uint32_t>(sizeof(IMAGE_BASE_RELOCATION) + 2 * entries.size())};
    Append(directory, block);
    for (uint16_t entry : entries) Append(directory, entry);
    first = last;
  }
  return directory;
}

struct OutputSection {
  const char* name;
  uint32_t characteristics;
  uint32_t rva;
  uint32_t size;       // in memory
  uint32_t data_size;  // up to the end of what the ELF file holds; zeros follow
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
};

// Places each section's data in the file; returns the file's size. A module that runs in place
// has its sections at their RVAs and whole, else they follow the headers and each other.
uint32_t LayOutFile(std::vector<OutputSection>& sections, uint32_t size_of_headers, bool in_place) {
  uint32_t end = size_of_headers;
  for (OutputSection& section : sections) {
    if (in_place) {
      section.raw_offset = section.rva;
      section.raw_size = static_cast<uint32_t>(AlignUp(section.size, kAlignment));
    } else {
      section.raw_size = static_cast<uint32_t>(AlignUp(section.data_size, kPeFileAlignment));
      section.raw_offset = section.raw_size != 0 ? end : 0;
    }
    end = std::max(end, section.raw_offset + section.raw_size);
  }
  return end;
}

IMAGE_SECTION_HEADER SectionHeader(const OutputSection& section) {
  IMAGE_SECTION_HEADER header{};
  std::strncpy(reinterpret_cast<char*>(header.Name), section.name, IMAGE_SIZEOF_SHORT_NAME);
  header.VirtualSize = section.size;
  header.VirtualAddress = section.rva;
  header.SizeOfRawData = section.raw_size;
  header.PointerToRawData = section.raw_offset;
  header.Characteristics = section.characteristics;
  return header;
}

template <typename OptionalHeader>
OptionalHeader MakeOptionalHeader(const std::vector<OutputSection>& sections, uint32_t entry,
                                  uint32_t size_of_image, uint32_t size_of_headers,
                                  uint32_t file_alignment, uint16_t subsystem,
                                  IMAGE_DATA_DIRECTORY relocations) {
  OptionalHeader header{};
  header.Magic = sizeof(OptionalHeader) == sizeof(IMAGE_OPTIONAL_HEADER64)
                     ? IMAGE_NT_OPTIONAL_HDR64_MAGIC
                     : IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  for (const OutputSection& section : sections) {
    const uint32_t raw = static_cast<uint32_t>(AlignUp(section.size, kAlignment));
    if ((section.characteristics & IMAGE_SCN_CNT_CODE) != 0) {
      if (header.SizeOfCode == 0) header.BaseOfCode = section.rva;
      header.SizeOfCode += raw;
    } else {
      if constexpr (requires { header.BaseOfData; }) {
        if (header.SizeOfInitializedData == 0) header.BaseOfData = section.rva;
      }
      header.SizeOfInitializedData += raw;
    }
  }
  header.AddressOfEntryPoint = entry;
  header.ImageBase = kLinkedBase;
  header.SectionAlignment = kAlignment;
  header.FileAlignment = file_alignment;
  header.SizeOfImage = size_of_image;
  header.SizeOfHeaders = size_of_headers;
  header.Subsystem = subsystem;
  header.DllCharacteristics =
      IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
  header.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  header.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC] = relocations;
  return header;
}

}  // namespace

PeConversion ElfToPe(const ElfFile& elf, const ModuleKind& kind) {
  if (elf.Type() != ET_DYN) {
    throw BuildError(elf.Path() + ": not position-independent; link it with -static-pie");
  }
  const std::vector<Piece> pieces = CollectPieces(elf);
  const bool is64 = elf.Is64();
  const size_t width = is64 ? sizeof(UINT64) : sizeof(UINT32);
  // Both processors number these two relocations alike.
  static_assert(R_386_NONE == R_X86_64_NONE && R_386_RELATIVE == R_X86_64_RELATIVE);

  std::vector<ElfRelocation> relocations;
  for (const ElfRelocation& relocation : elf.DynamicRelocations()) {
    if (relocation.type == R_X86_64_NONE) continue;
    if (relocation.type != R_X86_64_RELATIVE) {
      throw BuildError(elf.Path() + ": " + RelocationName(is64, relocation.type) + " at " +
                       Hex(relocation.offset) +
                       " cannot be expressed as a base relocation; only relative relocations "
                       "can (is a symbol left undefined or exported?)");
    }
    if (RelocationTarget(elf, pieces, relocation, width)) relocations.push_back(relocation);
  }

  const size_t section_count = pieces.size() + (relocations.empty() ? 0 : 1);
  const size_t optional_size =
      is64 ? sizeof(IMAGE_OPTIONAL_HEADER64) : sizeof(IMAGE_OPTIONAL_HEADER32);
  const size_t headers_end = sizeof(IMAGE_DOS_HEADER) + sizeof(UINT32) + sizeof(IMAGE_FILE_HEADER) +
                             optional_size + section_count * sizeof(IMAGE_SECTION_HEADER);
  // The first section starts on the page after the headers, or where the ELF file has it.
  const uint64_t first_rva = AlignUp(headers_end, kAlignment);
  const uint64_t shift = first_rva > pieces.front().start ? first_rva - pieces.front().start : 0;
  const bool in_place = kind.runs_in_place;
  const uint32_t file_alignment = in_place ? kAlignment : kPeFileAlignment;
  const auto size_of_headers = static_cast<uint32_t>(AlignUp(headers_end, file_alignment));
  const uint64_t pieces_end = AlignUp(pieces.back().end + shift, kAlignment);

  // The memory image: the kept sections at their RVA, zeros everywhere else.
  std::vector<OutputSection> sections;
  Bytes image(pieces_end, 0);
  for (const Piece& piece : pieces) {
    const uint64_t data_end = std::max(piece.data_end, piece.start);
    sections.push_back({piece.name, piece.characteristics,
                        static_cast<uint32_t>(piece.start + shift),
                        static_cast<uint32_t>(piece.end - piece.start),
                        static_cast<uint32_t>(data_end - piece.start)});
    for (const ElfSection* section : piece.sections) {
      const ByteView contents = elf.Contents(*section);
      std::ranges::copy(contents, image.begin() + static_cast<ptrdiff_t>(section->address + shift));
    }
  }

  std::vector<uint32_t> fixups;
  for (const ElfRelocation& relocation : relocations) {
    const size_t at = relocation.offset + shift;
    uint64_t target = static_cast<uint64_t>(relocation.addend);
    if (!relocation.explicit_addend) {
      target = 0;
      std::memcpy(&target, image.data() + at, width);
    }
    const uint64_t value = kLinkedBase + shift + target;
    std::memcpy(image.data() + at, &value, width);
    fixups.push_back(static_cast<uint32_t>(at));
  }
  IMAGE_DATA_DIRECTORY relocation_directory{};
  if (!fixups.empty()) {
    const Bytes directory =
        BaseRelocations(fixups, is64 ? IMAGE_REL_BASED_DIR64 : IMAGE_REL_BASED_HIGHLOW);
    relocation_directory = {static_cast<uint32_t>(image.size()),
                            static_cast<uint32_t>(directory.size())};
    sections.push_back(
        {".reloc", IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_DISCARDABLE,
         relocation_directory.VirtualAddress, relocation_directory.Size,
         relocation_directory.Size});
    Append(image, directory);
    image.resize(AlignUp(image.size(), kAlignment), 0);
  }
  if (image.size() > UINT32_MAX) throw BuildError(elf.Path() + ": larger than 4 GB");

  const uint64_t entry = elf.Entry() + shift;
  const bool entry_in_code = std::ranges::any_of(sections, [&](const OutputSection& section) {
    return (section.characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 && entry >= section.rva &&
           entry < section.rva + section.size;
  });
  if (!entry_in_code) throw BuildError(elf.Path() + ": the entry point is not in its code");

  const uint32_t file_size = LayOutFile(sections, size_of_headers, in_place);

  Bytes headers;
  IMAGE_DOS_HEADER dos{};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = sizeof(IMAGE_DOS_HEADER);
  Append(headers, dos);
  Append(headers, IMAGE_NT_SIGNATURE);
  IMAGE_FILE_HEADER file{};
  file.Machine = is64 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
  file.NumberOfSections = static_cast<UINT16>(sections.size());
  file.SizeOfOptionalHeader = static_cast<UINT16>(optional_size);
  file.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DEBUG_STRIPPED |
                         (is64 ? IMAGE_FILE_LARGE_ADDRESS_AWARE : IMAGE_FILE_32BIT_MACHINE);
  Append(headers, file);
  const auto size_of_image = static_cast<uint32_t>(image.size());
  if (is64) {
    Append(headers, MakeOptionalHeader<IMAGE_OPTIONAL_HEADER64>(
                        sections, static_cast<uint32_t>(entry), size_of_image, size_of_headers,
                        file_alignment, kind.subsystem, relocation_directory));
  } else {
    Append(headers, MakeOptionalHeader<IMAGE_OPTIONAL_HEADER32>(
                        sections, static_cast<uint32_t>(entry), size_of_image, size_of_headers,
                        file_alignment, kind.subsystem, relocation_directory));
  }
  for (const OutputSection& section : sections) Append(headers, SectionHeader(section));

  Bytes pe;
  if (in_place) {
    pe = std::move(image);
  } else {
    pe.assign(file_size, 0);
    for (const OutputSection& section : sections) {
      std::copy_n(image.begin() + section.rva, section.raw_size,
                  pe.begin() + static_cast<ptrdiff_t>(section.raw_offset));
    }
  }
  std::ranges::copy(headers, pe.begin());
  return {std::move(pe), shift};
}

}  // namespace image
