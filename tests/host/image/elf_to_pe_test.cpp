// ELF to PE/COFF: the layout that lets a module run where it lies, the packed layout of every
// other image with the Authenticode hash a signing tool computes for it, and the modules it
// refuses.
#include "tools/image/elf_to_pe.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "base/formats/pe_image.h"
#include "tests/host/secure_boot/signed_images.h"
#include "ui/secure_boot/lib/authenticode_image.h"
#include "ui/secure_boot/lib/image_policy.h"

namespace {

using image::Bytes;

Bytes Fixture(const std::string& arch, const std::string& name = "test_module") {
  return image::ReadFile(std::string(ZERA_FIXTURES) + "/" + name + "." + arch + ".elf");
}

image::PeConversion Convert(const Bytes& elf, const char* kind) {
  return image::ElfToPe(image::ElfFile(elf, "module.elf"), image::FindModuleKind(kind));
}

// The Authenticode SHA-256 of a file as the firmware's image check computes it, in hexadecimal.
std::string AuthenticodeHash(const Bytes& file) {
  const auto image = secure_boot::ReadAuthenticodeImage(file);
  if (!image) return "unreadable";
  image_verifier::OpensslImageDigest digest;
  uint8_t hash[nv::kSha256Size];
  if (!digest.Sha256(std::span(image->hashed.begin(), image->hashed.size()), hash)) return "";
  std::string text;
  for (uint8_t byte : hash) {
    constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string RefusalOf(const Bytes& elf) {
  try {
    image::ElfToPe(image::ElfFile(elf, "module.elf"), image::FindModuleKind("PEIM"));
  } catch (const image::BuildError& error) {
    return error.what();
  }
  return "converted";
}

TEST(ElfToPe, AModuleThatRunsInPlaceHasItsMemoryLayoutInItsFileWithNothingLeftToZero) {
  for (const char* arch : {"x64", "ia32"}) {
    const Bytes elf = Fixture(arch);
    const auto converted = Convert(elf, "PEIM");
    const auto pe = PeImage::Parse(converted.image);
    ASSERT_TRUE(pe.has_value()) << arch;
    EXPECT_EQ(pe->Subsystem(), IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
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

// Headers, then each section's data in turn on the file alignment, nothing between them and
// nothing after the last: the only file that every reading of the Authenticode hash agrees on.
TEST(ElfToPe, AnImageThatIsCopiedHasItsSectionsPackedBehindItsHeaders) {
  for (const char* arch : {"x64", "ia32"}) {
    SCOPED_TRACE(arch);
    const Bytes elf = Fixture(arch, "many_addresses");
    const auto in_place = Convert(elf, "PEIM");
    const auto running = PeImage::Parse(in_place.image);
    ASSERT_TRUE(running.has_value());
    // Laid out as in memory, its relocation table would leave pages of nothing after the headers.
    ASSERT_GT(running->Section(0).virtual_address, running->SizeOfHeaders());

    const auto packed = Convert(elf, "APPLICATION");
    const auto pe = PeImage::Parse(packed.image);
    ASSERT_TRUE(pe.has_value());
    EXPECT_EQ(packed.header_shift, in_place.header_shift);
    EXPECT_EQ(pe->SizeOfHeaders() % image::kPeFileAlignment, 0u);
    EXPECT_LT(pe->SizeOfHeaders(), image::kPeSectionAlignment);
    uint64_t end = pe->SizeOfHeaders();
    bool zeros_left_out = false;
    for (size_t index = 0; index < pe->SectionCount(); ++index) {
      const PeSection section = pe->Section(index);
      // The zeros at the end of the data (its table of slots), which the loader makes.
      zeros_left_out |= section.raw_size < section.virtual_size;
      if (section.raw_size == 0) continue;
      EXPECT_EQ(section.raw_offset, end) << "section " << index;
      EXPECT_EQ(section.raw_size % image::kPeFileAlignment, 0u) << "section " << index;
      end = section.raw_offset + section.raw_size;
    }
    EXPECT_EQ(end, packed.image.size());
    EXPECT_TRUE(zeros_left_out);

    // Loaded, it is in memory what the module that runs in place is, headers aside.
    ASSERT_EQ(pe->SectionCount(), running->SectionCount());
    Bytes loaded(pe->LoadedSize(), 0xCC);
    ASSERT_TRUE(LoadPeImage(*pe, loaded).has_value());
    for (size_t index = 0; index < pe->SectionCount(); ++index) {
      const PeSection section = pe->Section(index);
      ASSERT_EQ(section.virtual_address, running->Section(index).virtual_address);
      ASSERT_EQ(section.virtual_size, running->Section(index).virtual_size);
      const auto* from = in_place.image.data() + section.virtual_address;
      EXPECT_TRUE(
          std::equal(from, from + section.virtual_size, loaded.data() + section.virtual_address))
          << "section " << index;
    }
  }
}

TEST(ElfToPe, ItsAuthenticodeHashIsTheOneASigningToolComputes) {
  secure_boot_test::Workshop workshop;
  workshop.MakeKey("publisher");
  for (const char* arch : {"x64", "ia32"}) {
    SCOPED_TRACE(arch);
    const Bytes image = Convert(Fixture(arch, "many_addresses"), "APPLICATION").image;
    const Bytes signed_image = workshop.Sign(image, "publisher");
    std::string outside = workshop.OutsideDigest(signed_image);
    for (char& c : outside) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(AuthenticodeHash(signed_image), outside);
    // The certificate table that signing appends is left out of the hash.
    EXPECT_EQ(AuthenticodeHash(image), AuthenticodeHash(signed_image));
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
