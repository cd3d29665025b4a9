// Volumes for a fixed base: every image laid out as in memory lands on its alignment, rebased to
// where it lies, one packed for a loader that copies it is stored as it is, and a volume that
// cannot hold its files says so.
#include "tools/image/volume.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/formats/firmware_volume.h"
#include "base/formats/pe_image.h"
#include "tools/image/elf_to_pe.h"
#include "tools/image/firmware_file.h"

namespace {

using image::Bytes;

constexpr EFI_GUID kVolumeName = {
    0xAAE969E3, 0xF5A7, 0x47EE, {0x9C, 0x6D, 0xBF, 0x6E, 0xCD, 0x21, 0x9B, 0x33}};
constexpr uint64_t kBase = 0x820000;

Bytes Module(const char* arch, const char* kind) {
  const Bytes elf = image::ReadFile(std::string(ZERA_FIXTURES) + "/test_module." + arch + ".elf");
  return image::ElfToPe(image::ElfFile(elf, arch), image::FindModuleKind(kind)).image;
}

Bytes FileOf(uint32_t n, const Bytes& pe, const char* depex = "TRUE") {
  return image::BuildFirmwareFile(
      {{0x1000 + n, 0, 0, {}}, &image::FindModuleKind("PEIM"), depex, "TestPeim", pe});
}

image::VolumeSpec Spec(uint64_t size = 0xE0000, uint64_t base = kBase) {
  return {"boot.fv", base, size, true, kVolumeName, true};
}

std::string RefusalOf(const image::VolumeSpec& spec, const std::vector<image::VolumeInput>& files) {
  try {
    image::BuildVolume(spec, files);
  } catch (const image::BuildError& error) {
    return error.what();
  }
  return "built";
}

TEST(Volume, EachImageLiesOnItsAlignmentRebasedToItsAddress) {
  const Bytes pe = Module("x64", "PEIM");
  // Files whose lengths leave the next image at every kind of misalignment.
  std::vector<image::VolumeInput> files;
  for (uint32_t n = 0; n < 4; ++n) {
    files.push_back({"file", FileOf(n, pe)});
    files.push_back({"raw", image::FirmwareFile({0x2000 + n, 0, 0, {}}, EFI_FV_FILETYPE_RAW,
                                                Bytes(1 + 37 * n, 0))});
  }
  const Bytes bytes = image::BuildVolume(Spec(), files);
  const auto volume = FirmwareVolume::Parse(bytes);
  ASSERT_TRUE(volume.has_value());
  ASSERT_TRUE(volume->CheckHeader().has_value());
  EXPECT_EQ(volume->Bytes().size(), 0xE0000u);
  EXPECT_EQ(volume->Name(), kVolumeName);
  EXPECT_EQ(volume->AlignmentLog2(), 12u);

  int images = 0;
  for (auto file = volume->FindNextFile(EFI_FV_FILETYPE_PEIM); file;
       file = volume->FindNextFile(EFI_FV_FILETYPE_PEIM, &*file), ++images) {
    EXPECT_EQ(file->offset % kFfsFileAlignment, 0u);
    const auto section = FindSection(file->data, EFI_SECTION_PE32, 0, false);
    ASSERT_TRUE(section.has_value());
    const uint64_t address =
        kBase + static_cast<uint64_t>(section->section.data.data() - bytes.data());
    EXPECT_EQ(address % 0x1000, 0u);
    EXPECT_EQ(PeImage::Parse(section->section.data)->ImageBase(), address);
    EXPECT_TRUE(FindSection(file->data, EFI_SECTION_PEI_DEPEX, 0, false).has_value());
    const auto name = FindSection(file->data, EFI_SECTION_USER_INTERFACE, 0, false);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->section.data.size(), sizeof(u"TestPeim"));
    EXPECT_EQ(std::memcmp(name->section.data.data(), u"TestPeim", sizeof(u"TestPeim")), 0);
  }
  EXPECT_EQ(images, 4);
}

TEST(Volume, RefusesWhatCannotLieWhereItMustRun) {
  const Bytes pe = Module("ia32", "PEIM");
  const std::vector<image::VolumeInput> two = {{"a.ffs", FileOf(0, pe)}, {"b.ffs", FileOf(1, pe)}};
  EXPECT_THAT(RefusalOf(Spec(0x8000), two),
              testing::MatchesRegex("boot.fv: the files take 0x[0-9A-F]+ bytes, 0x[0-9A-F]+ bytes "
                                    "more than the volume's 0x8000; the largest: .*"));
  EXPECT_THAT(RefusalOf(Spec(0xE0000, kBase + 0x800), two),
              testing::HasSubstr("the base 0x820800 is not aligned to 0x1000"));
  EXPECT_THAT(RefusalOf(Spec(0x8100), two), testing::HasSubstr("not a whole number of"));

  // An image with a section longer in memory than in its file cannot run in place.
  Bytes longer = pe;
  const size_t first_section =
      0x40 + 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(IMAGE_OPTIONAL_HEADER32);
  longer[first_section + offsetof(IMAGE_SECTION_HEADER, SizeOfRawData) + 1] -= 0x10;  // 4 KB less
  const std::vector<image::VolumeInput> one = {{"long.ffs", FileOf(0, longer)}};
  EXPECT_THAT(RefusalOf(Spec(), one), testing::HasSubstr("long.ffs: section 0 of its image"));
  image::VolumeSpec anywhere = Spec();
  anywhere.in_place = false;
  EXPECT_EQ(RefusalOf(anywhere, one), "built");

  // An image packed for a loader that copies it out cannot run where it lies either.
  const std::vector<image::VolumeInput> packed = {
      {"packed.ffs", FileOf(0, Module("ia32", "DXE_DRIVER"))}};
  EXPECT_THAT(RefusalOf(Spec(), packed), testing::HasSubstr("packed.ffs: its image is larger"));
}

TEST(Volume, AnImagePackedInItsFileIsStoredAsItIs) {
  const Bytes pe = Module("x64", "DXE_DRIVER");
  image::VolumeSpec spec = Spec();
  spec.in_place = false;
  // Behind a file that leaves it off any page boundary.
  const Bytes bytes = image::BuildVolume(
      spec, {{"raw", image::FirmwareFile({0x2000, 0, 0, {}}, EFI_FV_FILETYPE_RAW, Bytes(37, 0))},
             {"file", FileOf(0, pe)}});
  const auto volume = FirmwareVolume::Parse(bytes);
  ASSERT_TRUE(volume.has_value());
  EXPECT_EQ(volume->AlignmentLog2(), 3u);
  const auto file = volume->FindNextFile(EFI_FV_FILETYPE_PEIM);
  ASSERT_TRUE(file.has_value());
  const auto section = FindSection(file->data, EFI_SECTION_PE32, 0, false);
  ASSERT_TRUE(section.has_value());
  EXPECT_NE((section->section.data.data() - bytes.data()) % 0x1000, 0);
  EXPECT_EQ(Bytes(section->section.data.begin(), section->section.data.end()), pe);
}

}  // namespace
