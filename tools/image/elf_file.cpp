#include "tools/image/elf_file.h"

#include <elf.h>

#include <cstring>

namespace image {

namespace {

bool Fits(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// The fields common to both classes, widened.
struct Header {
  uint16_t type, machine;
  uint64_t entry, segment_offset, section_offset;
  uint16_t segment_entry_size, segment_count, section_entry_size, section_count, names_index;
};

template <typename Ehdr>
Header Widen(const Ehdr& e) {
  return {e.e_type,      e.e_machine, e.e_entry,     e.e_phoff, e.e_shoff,
          e.e_phentsize, e.e_phnum,   e.e_shentsize, e.e_shnum, e.e_shstrndx};
}

}  // namespace

ElfFile::ElfFile(ByteView bytes, std::string path) : bytes_(bytes), path_(std::move(path)) {
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    Refuse("not an ELF file");
  }
  if (bytes[EI_DATA] != ELFDATA2LSB || bytes[EI_VERSION] != EV_CURRENT) {
    Refuse("not a little-endian ELF file of version 1");
  }
  if (bytes[EI_CLASS] != ELFCLASS32 && bytes[EI_CLASS] != ELFCLASS64) Refuse("unknown ELF class");
  is64_ = bytes[EI_CLASS] == ELFCLASS64;
  Header header;
  if (is64_) {
    header = Widen(LoadFrom<Elf64_Ehdr>(Range(0, sizeof(Elf64_Ehdr), "ELF header")));
  } else {
    header = Widen(LoadFrom<Elf32_Ehdr>(Range(0, sizeof(Elf32_Ehdr), "ELF header")));
  }
  type_ = header.type;
  machine_ = header.machine;
  entry_ = header.entry;
  if (machine_ != (is64_ ? EM_X86_64 : EM_386)) Refuse("not an x86 ELF file of its class");
  ReadSegments(header.segment_offset, header.segment_count, header.segment_entry_size);
  ReadSections(header.section_offset, header.section_count, header.section_entry_size,
               header.names_index);
}

void ElfFile::Refuse(const std::string& why) const { throw BuildError(path_ + ": " + why); }

ByteView ElfFile::Range(uint64_t offset, uint64_t size, const char* what) const {
  if (!Fits(offset, size, bytes_.size())) Refuse(std::string(what) + " lies outside the file");
  return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
}

void ElfFile::ReadSegments(uint64_t offset, uint16_t count, uint16_t entry_size) {
  const size_t expected = is64_ ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  if (count != 0 && entry_size != expected) Refuse("program headers of an unknown size");
  const ByteView table = Range(offset, uint64_t{count} * entry_size, "the program headers");
  for (size_t at = 0; at < table.size(); at += expected) {
    if (is64_) {
      const auto p = LoadFrom<Elf64_Phdr>(table, at);
      segments_.push_back({p.p_type, p.p_flags, p.p_offset, p.p_vaddr, p.p_filesz, p.p_memsz});
    } else {
      const auto p = LoadFrom<Elf32_Phdr>(table, at);
      segments_.push_back({p.p_type, p.p_flags, p.p_offset, p.p_vaddr, p.p_filesz, p.p_memsz});
    }
    const ElfSegment& segment = segments_.back();
    if (segment.type == PT_LOAD) {
      if (segment.file_size > segment.memory_size)
        Refuse("a segment larger in the file than in memory");
      Range(segment.offset, segment.file_size, "a segment");
    }
  }
}

void ElfFile::ReadSections(uint64_t offset, uint16_t count, uint16_t entry_size,
                           uint16_t names_index) {
  const size_t expected = is64_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (count == 0) Refuse("no section headers (was it stripped?)");
  if (entry_size != expected) Refuse("section headers of an unknown size");
  const ByteView table = Range(offset, uint64_t{count} * entry_size, "the section headers");
  std::vector<uint32_t> name_offsets;
  for (size_t at = 0; at < table.size(); at += expected) {
    ElfSection section;
    uint32_t name;
    if (is64_) {
      const auto s = LoadFrom<Elf64_Shdr>(table, at);
      name = s.sh_name;
      section = {"", s.sh_type, s.sh_flags, s.sh_addr, s.sh_offset, s.sh_size, s.sh_entsize};
    } else {
      const auto s = LoadFrom<Elf32_Shdr>(table, at);
      name = s.sh_name;
      section = {"", s.sh_type, s.sh_flags, s.sh_addr, s.sh_offset, s.sh_size, s.sh_entsize};
    }
    if (section.type != SHT_NOBITS) Range(section.offset, section.size, "a section");
    sections_.push_back(section);
    name_offsets.push_back(name);
  }
  if (names_index >= sections_.size()) Refuse("no section name table");
  const ByteView names = Contents(sections_[names_index]);
  for (size_t index = 0; index < sections_.size(); ++index) {
    const size_t start = name_offsets[index];
    if (start >= names.size()) Refuse("a section name outside the name table");
    const auto* text = reinterpret_cast<const char*>(names.data() + start);
    const size_t length = strnlen(text, names.size() - start);
    if (start + length == names.size()) Refuse("an unterminated section name");
    sections_[index].name.assign(text, length);
  }
}

ByteView ElfFile::Contents(const ElfSection& section) const {
  if (section.type == SHT_NOBITS) return {};
  return Range(section.offset, section.size, "a section");
}

std::vector<ElfRelocation> ElfFile::DynamicRelocations() const {
  std::vector<ElfRelocation> relocations;
  for (const ElfSection& section : sections_) {
    if ((section.flags & SHF_ALLOC) == 0) continue;
    if (section.type == SHT_RELR) {
      Refuse(section.name +
             ": packed relative relocations are not supported; link without "
             "-z pack-relative-relocs");
    }
    if (section.type != SHT_REL && section.type != SHT_RELA) continue;
    const bool with_addend = section.type == SHT_RELA;
    const size_t size = is64_ ? (with_addend ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel))
                              : (with_addend ? sizeof(Elf32_Rela) : sizeof(Elf32_Rel));
    const ByteView table = Contents(section);
    if (table.size() % size != 0) Refuse(section.name + ": not a whole number of relocations");
    for (size_t at = 0; at < table.size(); at += size) {
      ElfRelocation r{};
      r.explicit_addend = with_addend;
      if (is64_) {
        const auto rel = LoadFrom<Elf64_Rel>(table, at);
        r.offset = rel.r_offset;
        r.type = ELF64_R_TYPE(rel.r_info);
        r.symbol = ELF64_R_SYM(rel.r_info);
        if (with_addend) r.addend = LoadFrom<Elf64_Rela>(table, at).r_addend;
      } else {
        const auto rel = LoadFrom<Elf32_Rel>(table, at);
        r.offset = rel.r_offset;
        r.type = ELF32_R_TYPE(rel.r_info);
        r.symbol = ELF32_R_SYM(rel.r_info);
        if (with_addend) r.addend = LoadFrom<Elf32_Rela>(table, at).r_addend;
      }
      relocations.push_back(r);
    }
  }
  return relocations;
}

}  // namespace image
