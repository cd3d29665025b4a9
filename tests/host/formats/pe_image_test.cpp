// PE and TE images: the header checks, loading, and relocation to a new base. PE images are the
// test module as the image builder converts it; the TE image is made by hand.
#include "base/formats/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tools/image/elf_to_pe.h"

namespace {

using image::Bytes;

struct Converted {
  Bytes elf;
  Bytes image;
  uint64_t shift;
};

Converted Convert(const char* arch) {
  const std::string path = std::string(ZERA_FIXTURES) + "/test_module." + arch + ".elf";
  Converted converted{image::ReadFile(path), {}, 0};
  const image::ElfFile elf(converted.elf, path);
  auto pe = image::ElfToPe(elf, image::FindModuleKind("PEIM"));
  converted.image = std::move(pe.image);
  converted.shift = pe.header_shift;
  return converted;
}

template <typename T>
T At(const Bytes& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void Put(Bytes& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

TEST(PeImage, ConvertedModulesLoadAsTheyLieAndRelocateToAnyBase) {
  for (const char* arch : {"x64", "ia32"}) {
    SCOPED_TRACE(arch);
    const Converted converted = Convert(arch);
    const auto image = PeImage::Parse(converted.image);
    ASSERT_TRUE(image.has_value());
    const bool wide = std::string(arch) == "x64";
    EXPECT_EQ(image->Machine(), wide ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(image->IsPe32Plus(), wide);
    EXPECT_EQ(image->SizeOfImage(), converted.image.size());
    EXPECT_EQ(image->SectionAlignment(), 0x1000u);
    EXPECT_EQ(image->Subsystem(), IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
    EXPECT_FALSE(image->RelocationsStripped());

    Bytes loaded(image->LoadedSize() + 0x100, 0xCC);
    ASSERT_TRUE(LoadPeImage(*image, loaded).has_value());
    EXPECT_TRUE(std::equal(converted.image.begin(), converted.image.end(), loaded.begin()));
    Bytes in_place = converted.image;
    ASSERT_TRUE(LoadPeImage(*PeImage::Parse(in_place), in_place).has_value());
    EXPECT_EQ(in_place, converted.image);

    // Every relative relocation of the ELF file now points at base + its target.
    constexpr uint64_t kBase = 0x12340000;
    Bytes moved = converted.image;
    ASSERT_TRUE(RelocatePeImage(*PeImage::Parse(moved), moved, kBase).has_value());
    EXPECT_EQ(PeImage::Parse(moved)->ImageBase(), kBase);
    const image::ElfFile elf(converted.elf, arch);
    size_t checked = 0;
    for (const image::ElfRelocation& relocation : elf.DynamicRelocations()) {
      const size_t at = relocation.offset + converted.shift;
      const uint64_t value = wide ? At<uint64_t>(moved, at) : At<uint32_t>(moved, at);
      // IA32 keeps the addend in place: the linked value, which the image has at base 0.
      const uint64_t target =
          wide ? relocation.addend : At<uint32_t>(converted.image, at) - converted.shift;
      EXPECT_EQ(value, kBase + converted.shift + target) << "at " << at;
      ++checked;
    }
    EXPECT_GE(checked, 3u);
    // Back to its linked base, it is the image it was.
    ASSERT_TRUE(RelocatePeImage(*PeImage::Parse(moved), moved, 0).has_value());
    EXPECT_EQ(moved, converted.image);
  }
}

TEST(PeImage, HeadersThatDoNotHoldTogetherAreRefused) {
  constexpr size_t kFileHeader = 0x44;
  constexpr size_t kOptional = kFileHeader + sizeof(IMAGE_FILE_HEADER);
  constexpr size_t kSections = kOptional + sizeof(IMAGE_OPTIONAL_HEADER64);
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    ImageError error;
  };
  const Case cases[] = {
      {"optional header size and directory count disagree",
       [](Bytes& b) { Put<uint16_t>(b, kFileHeader + 16, sizeof(IMAGE_OPTIONAL_HEADER64) + 8); },
       ImageError::kMalformed},
      {"17 directories",
       [](Bytes& b) {
         Put<uint32_t>(b, kOptional + offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes), 17);
       },
       ImageError::kMalformed},
      {"section alignment 0",
       [](Bytes& b) {
         Put<uint32_t>(b, kOptional + offsetof(IMAGE_OPTIONAL_HEADER64, SectionAlignment), 0);
       },
       ImageError::kMalformed},
      {"headers as large as the image",
       [](Bytes& b) {
         Put<uint32_t>(b, kOptional + offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders),
                       At<uint32_t>(b, kOptional + offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage)));
       },
       ImageError::kMalformed},
      {"section data past the file",
       [](Bytes& b) { Put<uint32_t>(b, kSections + 20, static_cast<uint32_t>(b.size())); },
       ImageError::kMalformed},
      {"section data inside the headers", [](Bytes& b) { Put<uint32_t>(b, kSections + 20, 0x200); },
       ImageError::kMalformed},
      {"unknown magic", [](Bytes& b) { Put<uint16_t>(b, kOptional, 0x10C); },
       ImageError::kBadSignature},
      {"no PE signature", [](Bytes& b) { b[0x41] = 'X'; }, ImageError::kBadSignature},
      {"PE header past the file", [](Bytes& b) { Put<uint32_t>(b, 0x3C, 0xFFFFFFF0); },
       ImageError::kReadFailed},
      {"unknown machine", [](Bytes& b) { Put<uint16_t>(b, kFileHeader, 0x1234); },
       ImageError::kMalformed},
  };
  const Bytes good = Convert("x64").image;
  for (const Case& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    ImageError error = ImageError::kNone;
    EXPECT_EQ(PeImage::Parse(bytes, &error).error(), EFI_UNSUPPORTED) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(PeImage::Parse(ByteView(good).first(63)).error(), EFI_UNSUPPORTED);
}

TEST(PeImage, LoadingRefusesASmallDestinationAndASectionOutsideTheImage) {
  Bytes bytes = Convert("x64").image;
  const auto image = PeImage::Parse(bytes);
  Bytes small(image->LoadedSize() - 1);
  EXPECT_EQ(LoadPeImage(*image, small).error(), EFI_BUFFER_TOO_SMALL);
  Put<uint32_t>(bytes, 0x44 + 20 + 240 + 12, image->SizeOfImage());  // first section's RVA
  ImageError error = ImageError::kNone;
  Bytes destination(image->LoadedSize());
  EXPECT_EQ(LoadPeImage(*PeImage::Parse(bytes), destination, &error).error(), EFI_LOAD_ERROR);
  EXPECT_EQ(error, ImageError::kSectionOutsideImage);
}

// A TE image by hand: stripped size 0x100, so file offset = RVA - 0xD8; one section at RVA 0x200
// holding a 32-bit and a 64-bit pointer and then the relocations.
struct TeImage {
  static constexpr uint32_t kAdjust = 0x100 - sizeof(EFI_TE_IMAGE_HEADER);
  static constexpr uint64_t kLinkedBase = 0x10000;
  Bytes bytes = Bytes(0x280 - kAdjust, 0);

  TeImage() {
    EFI_TE_IMAGE_HEADER te{};
    te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
    te.Machine = IMAGE_FILE_MACHINE_AMD64;
    te.NumberOfSections = 1;
    te.Subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
    te.StrippedSize = 0x100;
    te.AddressOfEntryPoint = 0x210;
    te.ImageBase = kLinkedBase;
    te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x240, 16};
    Put(bytes, 0, te);
    IMAGE_SECTION_HEADER text{};
    text.VirtualAddress = 0x200;
    text.VirtualSize = text.SizeOfRawData = 0x80;
    text.PointerToRawData = 0x200;
    Put(bytes, sizeof(te), text);
    Put<uint32_t>(bytes, 0x200 - kAdjust, kLinkedBase + 0x220);
    Put<uint64_t>(bytes, 0x208 - kAdjust, kLinkedBase + 0x230);
    Block(0, {IMAGE_REL_BASED_HIGHLOW << 12 | 0x200, IMAGE_REL_BASED_DIR64 << 12 | 0x208});
  }
  void Block(uint32_t page, std::initializer_list<int> entries, uint32_t size = 16) {
    Put(bytes, 0x240 - kAdjust, IMAGE_BASE_RELOCATION{page, size});
    size_t at = 0x248 - kAdjust;
    for (int entry : entries) {
      Put(bytes, at, static_cast<uint16_t>(entry));
      at += 2;
    }
  }
};

TEST(PeImage, TeImagesRelocateByTheirVirtualBase) {
  TeImage te;
  const auto image = PeImage::Parse(te.bytes);
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(image->IsTe());
  EXPECT_EQ(image->TeAdjust(), TeImage::kAdjust);
  EXPECT_EQ(image->LoadedSize(), te.bytes.size());
  // Lying at 0x9000D8, its RVA 0 is at 0x900000.
  ASSERT_TRUE(RelocatePeImage(*image, te.bytes, 0x900000 + TeImage::kAdjust).has_value());
  EXPECT_EQ(At<uint32_t>(te.bytes, 0x200 - TeImage::kAdjust), 0x900220u);
  EXPECT_EQ(At<uint64_t>(te.bytes, 0x208 - TeImage::kAdjust), 0x900230u);
  EXPECT_EQ(At<uint64_t>(te.bytes, offsetof(EFI_TE_IMAGE_HEADER, ImageBase)), 0x900000u);

  TeImage stripped_40;
  Put<uint16_t>(stripped_40.bytes, offsetof(EFI_TE_IMAGE_HEADER, StrippedSize), 40);
  EXPECT_EQ(PeImage::Parse(stripped_40.bytes).error(), EFI_UNSUPPORTED);
}

TEST(PeImage, BadRelocationsFail) {
  struct Case {
    const char* what;
    uint32_t page;
    std::initializer_list<int> entries;
    uint32_t size;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"block of size 0", 0, {}, 0, EFI_LOAD_ERROR},
      {"block past the directory", 0, {}, 0x100, EFI_LOAD_ERROR},
      {"fixup past the image", 0x1000, {IMAGE_REL_BASED_HIGHLOW << 12 | 0x10}, 16, EFI_LOAD_ERROR},
      {"fixup that ends past the image",
       0,
       {IMAGE_REL_BASED_DIR64 << 12 | 0x27C},
       16,
       EFI_LOAD_ERROR},
      {"fixup before the TE image's first byte",
       0,
       {IMAGE_REL_BASED_HIGHLOW << 12 | 0x10},
       16,
       EFI_LOAD_ERROR},
      {"type 4", 0, {4 << 12 | 0x200}, 16, EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    TeImage te;
    te.Block(c.page, c.entries, c.size);
    ImageError error = ImageError::kNone;
    EXPECT_EQ(RelocatePeImage(*PeImage::Parse(te.bytes), te.bytes, 0x900000, &error).error(),
              c.status)
        << c.what;
    EXPECT_EQ(error, ImageError::kRelocationFailed) << c.what;
  }
}

}  // namespace
