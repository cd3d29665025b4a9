// The code flash: what the security phase will unpack is what was packed, and what does not fit
// says by how much.
#include "tools/image/flash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/image/elf_to_pe.h"
#include "tools/image/firmware_file.h"
#include "tools/image/volume.h"

namespace {

using image::Bytes;

Bytes VolumeWithModule(uint64_t base, uint64_t size, bool fixed) {
  const Bytes elf = image::ReadFile(std::string(ZERA_FIXTURES) + "/test_module.x64.elf");
  const Bytes pe =
      image::ElfToPe(image::ElfFile(elf, "x64"), image::FindModuleKind("DXE_DRIVER")).image;
  const Bytes file = image::BuildFirmwareFile(
      {{1, 2, 3, {}}, &image::FindModuleKind("DXE_DRIVER"), "", "TestDxe", pe});
  return image::BuildVolume({"v.fv", base, size, fixed, {9, 9, 9, {}}, false}, {{"f.ffs", file}});
}

std::string RefusalOf(ByteView sec, size_t size, const std::vector<image::FlashVolume>& volumes) {
  try {
    image::BuildCodeFlash(sec, size, volumes);
  } catch (const image::BuildError& error) {
    return error.what();
  }
  // No expected message matches this word, so a build that goes through fails the caller's check.
  return "built";
}

TEST(CodeFlash, UnpacksToTheVolumesWithTheSecurityPhaseAtTheTop) {
  const Bytes sec(0x10000, 0xC3);
  const std::vector<image::FlashVolume> volumes = {
      {"boot.fv", VolumeRole::kBoot, PackMethod::kStored, 0x820000,
       VolumeWithModule(0x820000, 0xE0000, true)},
      {"dxe.fv", VolumeRole::kDxe, PackMethod::kZstd, 0x900000,
       VolumeWithModule(0x900000, 0xC00000, false)},
  };
  const image::CodeFlash flash = image::BuildCodeFlash(sec, 0x37C000, volumes);
  ASSERT_EQ(flash.bytes.size(), 0x37C000u);
  // The security phase has to occupy the last 0x10000 bytes of the flash, with the table and the
  // packed volumes below it.
  EXPECT_TRUE(std::equal(sec.begin(), sec.end(), flash.bytes.end() - 0x10000));

  const auto table = PackedVolumes::Parse(flash.bytes);
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->Count(), 2u);
  image::HostZstd zstd;
  for (uint32_t i = 0; i < 2; ++i) {
    const PackedVolume& entry = (*table)[i];
    EXPECT_EQ(entry.Destination, volumes[i].destination);
    EXPECT_EQ(entry.PackedOffset % kPackedVolumeAlignment, 0u);
    // This holds for the stored volume too: storing leaves out erased space even though nothing is
    // compressed.
    EXPECT_LT(entry.PackedSize, volumes[i].volume.size()) << "erased space is not kept";
    Bytes unpacked(entry.UnpackedSize);
    ASSERT_TRUE(UnpackVolume(flash.bytes, entry, unpacked, zstd).has_value());
    // Comparing the full volume shows that unpacking also restores the erased space that was not
    // packed.
    EXPECT_EQ(unpacked, volumes[i].volume);
  }
  EXPECT_THAT(flash.map, testing::HasSubstr("boot volume (boot.fv), stored, unpacks to 0xE0000 "
                                            "bytes at 0x820000"));
}

TEST(CodeFlash, PacksTheQuickestWayToUnpackThatTheFlashHasRoomFor) {
  const Bytes sec(0x10000, 0xC3);
  const Bytes dxe = VolumeWithModule(0x900000, 0xC00000, false);
  const size_t quickest = image::Compress(dxe, "dxe.fv", image::Packing::kQuickest).size();
  const size_t quick = image::Compress(dxe, "dxe.fv", image::Packing::kQuickToUnpack).size();
  const size_t smallest = image::Compress(dxe, "dxe.fv").size();
  // The three sizes must differ strictly, or no flash size could admit one packing and shut out
  // the next.
  ASSERT_GT(quickest, quick);
  ASSERT_GT(quick, smallest);
  const std::vector<image::FlashVolume> volumes = {
      {"dxe.fv", VolumeRole::kDxe, PackMethod::kZstd, 0x900000, dxe}};
  // With a single volume, its packed data begins right after the table rounded up to the
  // alignment, so table + packed size + security phase is the exact room needed.
  const size_t table =
      AlignUp(sizeof(PackedVolumeTable) + sizeof(PackedVolume), kPackedVolumeAlignment);
  struct Case {
    size_t flash_size;
    const char* method;
  };
  for (const Case& c : {Case{0x37C000, "zstd (quickest to unpack), unpacks"},
                        Case{table + quickest - 1 + sec.size(), "zstd (quick to unpack), unpacks"},
                        Case{table + (smallest + quick) / 2 + sec.size(), "zstd, unpacks"}}) {
    const image::CodeFlash flash = image::BuildCodeFlash(sec, c.flash_size, volumes);
    EXPECT_THAT(flash.map, testing::HasSubstr(std::string("(dxe.fv), ") + c.method));
    const auto table_read = PackedVolumes::Parse(flash.bytes);
    ASSERT_TRUE(table_read.has_value());
    Bytes unpacked(dxe.size());
    image::HostZstd zstd;
    // The same decompressor call reads all three packings, so the choice made at build time needs
    // no counterpart when unpacking.
    ASSERT_TRUE(UnpackVolume(flash.bytes, (*table_read)[0], unpacked, zstd).has_value());
    EXPECT_EQ(unpacked, dxe);
  }
}

TEST(CodeFlash, WhatDoesNotFitFailsTheBuildAndSaysByHowMuch) {
  const Bytes volume = VolumeWithModule(0x820000, 0xE0000, true);
  const std::vector<image::FlashVolume> volumes = {
      {"boot.fv", VolumeRole::kBoot, PackMethod::kStored, 0x820000, volume}};
  const Bytes sec(0x40000, 0xC3);
  // 256 bytes beside the security phase: less than the module alone.
  EXPECT_THAT(RefusalOf(sec, 0x40100, volumes),
              testing::MatchesRegex("the flash of 0x40100 bytes is 0x[0-9A-F]+ bytes too small for "
                                    "boot.fv \\(0x[0-9A-F]+ bytes packed\\), the security phase "
                                    "\\(0x40000 bytes\\) and the table"));
  Bytes damaged = volume;
  // The signature follows the 16-byte zero vector, the 16-byte file system GUID and the 8-byte
  // length, hence offset 0x28. The flash is large here, so the refusal comes from the header and
  // not from lack of room.
  damaged[0x28] = 'X';  // the signature
  EXPECT_THAT(RefusalOf(sec, 0x37C000,
                        {{"bad.fv", VolumeRole::kBoot, PackMethod::kStored, 0x820000, damaged}}),
              testing::HasSubstr("bad.fv: not a firmware volume of its size"));
}

}  // namespace
