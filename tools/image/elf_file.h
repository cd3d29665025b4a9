// A bounds-checked reader of the linked modules: 32-bit and 64-bit little-endian x86 ELF files,
// with their segments, sections and dynamic relocations.
#pragma once

#include <string>
#include <vector>

#include "tools/image/tool.h"

namespace image {

struct ElfSegment {
  uint32_t type;
  uint32_t flags;
  uint64_t offset;
  uint64_t address;
  uint64_t file_size;
  uint64_t memory_size;
};

struct ElfSection {
  std::string name;
  uint32_t type;
  uint64_t flags;
  uint64_t address;
  uint64_t offset;
  uint64_t size;
  uint64_t entry_size;
};

struct ElfRelocation {
  uint64_t offset;  // the address it changes
  uint32_t type;
  uint32_t symbol;
  int64_t addend;  // for REL, the addend is the value in place
  bool explicit_addend;
};

class ElfFile {
 public:
  // Throws a BuildError naming `path` for anything that is not a whole x86 ELF file.
  ElfFile(ByteView bytes, std::string path);

  const std::string& Path() const { return path_; }
  bool Is64() const { return is64_; }
  uint16_t Type() const { return type_; }
  uint16_t Machine() const { return machine_; }
  uint64_t Entry() const { return entry_; }
  const std::vector<ElfSegment>& Segments() const { return segments_; }
  const std::vector<ElfSection>& Sections() const { return sections_; }
  // The file bytes of a section (empty for SHT_NOBITS).
  ByteView Contents(const ElfSection& section) const;
  // Every relocation that a loader would apply: those of the allocated SHT_REL and SHT_RELA
  // sections.
  std::vector<ElfRelocation> DynamicRelocations() const;

 private:
  [[noreturn]] void Refuse(const std::string& why) const;
  ByteView Range(uint64_t offset, uint64_t size, const char* what) const;
  void ReadSegments(uint64_t offset, uint16_t count, uint16_t entry_size);
  void ReadSections(uint64_t offset, uint16_t count, uint16_t entry_size, uint16_t names_index);

  ByteView bytes_;
  std::string path_;
  bool is64_ = false;
  uint16_t type_ = 0;
  uint16_t machine_ = 0;
  uint64_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
};

}  // namespace image
