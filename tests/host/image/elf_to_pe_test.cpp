// ELF to PE/COFF: the layout that lets an image run where it lies, and the modules it refuses.
#include "tools/image/elf_to_pe.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "base/formats/pe_image.h"

namespace {

using image::Bytes;

Bytes Fixture(const std::string& arch) {
  return image::ReadFile(std::string(ZERA_FIXTURES) + "/test_module." + arch + ".elf");
}

std::string RefusalOf(const Bytes& elf) {
  try {
    image::ElfToPe(image::ElfFile(elf, "module.elf"), image::FindModuleKind("PEIM"));
  } catch (const image::BuildError& error) {
    return error.what();
  }
  return "converted";
}

TEST(ElfToPe, FileLayoutIsMemoryLayoutWithNothingLeftToZero) {
  for (const char* arch : {"x64", "ia32"}) {
    const Bytes elf = Fixture(arch);
    const auto converted =
        image::ElfToPe(image::ElfFile(elf, arch), image::FindModuleKind("APPLICATION"));
    const auto pe = PeImage::Parse(converted.image);
    ASSERT_TRUE(pe.has_value()) << arch;
    EXPECT_EQ(pe->Subsystem(), IMAGE_SUBSYSTEM_EFI_APPLICATION);
    EXPECT_EQ(pe->ImageBase(), 0u);
    EXPECT_EQ(pe->LoadedSize(), converted.image.size());
    ASSERT_GE(pe->SectionCount(), 3u);
    for (size_t index = 0; index < pe->SectionCount(); ++index) {
      const PeSection section = pe->Section(index);
      EXPECT_EQ(section.raw_offset, section.virtual_address) << arch << " section " << index;
      EXPECT_GE(section.raw_size, section.virtual_size) << arch << " section " << index;
      EXPECT_EQ(section.virtual_address % image::kPeSectionAlignment, 0u);
    }
    EXPECT_NE(pe->Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
    EXPECT_EQ(image::ElfFile(elf, arch).Entry() + converted.header_shift, pe->EntryPoint());
  }
}

TEST(ElfToPe, RefusesWhatCannotBecomeAnImage) {
  const Bytes x64 = Fixture("x64");
  const Bytes ia32 = Fixture("ia32");
  // The first dynamic relocation's type, in place.
  auto relocation_type = [](const Bytes& elf) {
    const image::ElfFile file(elf, "module.elf");
    for (const auto& section : file.Sections()) {
      if (section.type == SHT_RELA) return section.offset + offsetof(Elf64_Rela, r_info);
      if (section.type == SHT_REL) return section.offset + offsetof(Elf32_Rel, r_info);
    }
    return uint64_t{0};
  };
  struct Case {
    const char* what;
    Bytes elf;
    const char* message;
  };
  std::vector<Case> cases;
  auto with = [](Bytes elf, size_t at, uint8_t value) {
    elf[at] = value;
    return elf;
  };
  cases.push_back({"not ELF", with(x64, 1, 'X'), "module.elf: not an ELF file"});
  cases.push_back({"an executable", with(x64, offsetof(Elf64_Ehdr, e_type), ET_EXEC),
                   "not position-independent; link it with -static-pie"});
  cases.push_back({"wrong machine", with(ia32, offsetof(Elf32_Ehdr, e_machine), EM_X86_64),
                   "not an x86 ELF file of its class"});
  cases.push_back(
      {"a symbol relocation", with(x64, relocation_type(x64), R_X86_64_64), "R_X86_64_64 at 0x"});
  cases.push_back({"a symbol relocation", with(ia32, relocation_type(ia32), R_386_JMP_SLOT),
                   "R_386_JMP_SLOT at 0x"});
  Bytes no_sections = x64;
  std::memset(no_sections.data() + offsetof(Elf64_Ehdr, e_shnum), 0, 2);
  cases.push_back({"stripped of its sections", no_sections, "no section headers"});
  Bytes cut = x64;
  cut.resize(cut.size() / 2);
  cases.push_back({"cut short", cut, "lies outside the file"});
  for (const Case& c : cases) {
    EXPECT_THAT(RefusalOf(c.elf), testing::HasSubstr(c.message)) << c.what;
  }
}

}  // namespace
