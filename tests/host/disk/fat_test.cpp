// The FAT file system on FAT12, FAT16 and FAT32 images made by mkfs.fat, with fsck.fat and
// mtools as the judges of what it leaves on the disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/disk/fat/file_system.h"
#include "tests/host/disk/fat_image.h"

namespace {

// Runs the file system's own interface over three FAT widths and compares the results with an
// in-memory model, with the free space and with what the outside tools see. The fixture makes an
// image for the layout, mounts it and keeps the root record, from which paths are resolved. Bytes
// travel from the file system to the memory disk, then to the image file, and the tools work on
// that file alone. So a flush and a save come before the tools read, and a load and a new mount
// come after they have written.
struct FixedClock final : fat::Clock {
  // The second field packs hours and minutes, here 23:59, beside the date of 28 December 2026.
  fat::Timestamp Now() override { return {(46 << 9) | (12 << 5) | 28, (23 << 11) | (59 << 5), 0}; }
};

struct Layout {
  int fat_bits;
  int kibibytes;
  const char* mkfs;
};
// FAT32 needs at least 65525 clusters. 40960 KiB is 81920 sectors, enough at one sector per
// cluster, whereas two per cluster would leave fewer than 40960.
constexpr Layout kLayouts[] = {{12, 1440, ""}, {16, 16384, ""}, {32, 40960, "-s 1"}};

class FatTest : public ::testing::TestWithParam<Layout> {
 protected:
  FatTest() : image_(GetParam().fat_bits, GetParam().kibibytes, GetParam().mkfs) { Mount(); }

  // Kept out of the constructor because the ASSERT macros return from the function, which a
  // constructor does not allow. Calling it again replaces the file system, so the root record is
  // fetched anew.
  void Mount() {
    auto mounted = fat::FileSystem::Mount(image_.Disk(), clock_);
    ASSERT_TRUE(mounted.has_value());
    fs_ = std::move(*mounted);
    root_ = *fs_->OpenRoot();
  }

  // Turns any error into null, so a test that cares about the error code calls the file system
  // directly.
  fat::FileRecord* Open(const std::u16string& path, bool create = false, bool directory = false) {
    auto record = fs_->Open(*root_, path, create, directory, 0);
    return record.has_value() ? *record : nullptr;
  }

  // A failed ASSERT leaves this helper but not the test that called it.
  void WriteFile(const std::u16string& path, const std::string& content) {
    fat::FileRecord* file = Open(path, true);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(
        fs_->Write(*file, 0,
                   ByteView(reinterpret_cast<const uint8_t*>(content.data()), content.size()))
            .has_value());
    ASSERT_TRUE(fs_->Close(*file).has_value());
  }

  std::string ReadFile(const std::u16string& path) {
    fat::FileRecord* file = Open(path);
    // A marker instead of an empty string, so that a missing file cannot pass for an empty one.
    if (file == nullptr) return "<absent>";
    std::string content(file->Size(), '\0');
    auto got = fs_->Read(
        *file, 0, MutableByteView(reinterpret_cast<uint8_t*>(content.data()), content.size()));
    EXPECT_TRUE(got.has_value());
    (void)fs_->Close(*file);
    return content;
  }

  // Flushes, hands the disk to the tools and expects a clean verdict.
  void ExpectClean() {
    ASSERT_TRUE(fs_->FlushAll().has_value());
    image_.Save();
    EXPECT_EQ(image_.Check(), "") << "FAT" << GetParam().fat_bits;
  }

  // Multiples of 31 repeat every 256 bytes, which would make all sectors alike and hide a swapped
  // one. The i / 509 term shifts the pattern as it goes: with seed 1, byte 0 is 7 and byte 512 is
  // 8.
  static std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 31 + size_t(seed) * 7 + i / 509) & 0xFF);
    return bytes;
  }

  FixedClock clock_;
  FatImage image_;
  Owned<fat::FileSystem> fs_;
  fat::FileRecord* root_ = nullptr;
};

TEST_P(FatTest, FilesAndDirectoriesWithLongNamesAreWhatTheToolsRead) {
  ASSERT_NE(Open(u"\\Documents and Settings", true, true), nullptr);
  ASSERT_NE(Open(u"\\Documents and Settings\\deep", true, true), nullptr);
  const std::string small = "hello, world\n";
  // Long enough to need a chain of clusters: 137 of them at 512 bytes each on the FAT32 layout.
  const std::string large = Pattern(70000, 1);
  WriteFile(u"\\Documents and Settings\\deep\\A file with a long name.text", large);
  WriteFile(u"\\README.TXT", small);
  WriteFile(u"\\lower.txt", small);
  ExpectClean();
  EXPECT_EQ(image_.Type("/Documents and Settings/deep/A file with a long name.text"), large);
  EXPECT_EQ(image_.Type("/README.TXT"), small);
  // mdir pads the short name to eight columns and adds a space, hence four spaces after "lower".
  // Finding it in lower case shows that the case survived.
  EXPECT_NE(image_.Listing("/").find("lower    txt"), std::string::npos) << image_.Listing("/");
  // Whole paths, "." and "..", and names in any case.
  EXPECT_EQ(ReadFile(u"\\documents AND settings\\deep\\..\\deep\\.\\a FILE with a long name.TEXT"),
            large);
}

TEST_P(FatTest, WhatTheToolsWroteReadsBack) {
  const std::string content = Pattern(12345, 2);
  {
    // The braces around this stream matter: leaving them closes the file, so its bytes are
    // complete before mcopy reads it. The process id keeps parallel runs apart.
    std::ofstream out("/tmp/zera-fat-source-" + std::to_string(getpid()), std::ios::binary);
    out << content;
  }
  image_.Tool("mmd -i " + image_.Path() + " '::/Some Folder'");
  image_.Tool("mcopy -i " + image_.Path() + " /tmp/zera-fat-source-" + std::to_string(getpid()) +
              " '::/Some Folder/copied by mtools.bin'");
  std::remove(("/tmp/zera-fat-source-" + std::to_string(getpid())).c_str());
  // The tools changed the image file, not the memory disk, and the mounted file system predates
  // the change, so both are renewed in this order.
  image_.Load();
  Mount();
  EXPECT_EQ(ReadFile(u"\\some folder\\COPIED BY MTOOLS.BIN"), content);
}

TEST_P(FatTest, GrowingShrinkingAndWritingInsideKeepTheBytesAndTheFreeSpaceExact) {
  const uint64_t free_before = *fs_->FreeBytes();
  fat::FileRecord* file = Open(u"\\data.bin", true);
  ASSERT_NE(file, nullptr);
  // Each operation on the file is repeated on this string, which therefore holds the expected
  // content at every step.
  std::string model = Pattern(9000, 3);
  ASSERT_TRUE(
      fs_->Write(*file, 0, ByteView(reinterpret_cast<const uint8_t*>(model.data()), model.size()))
          .has_value());
  // Past the end: the gap reads as zeros.
  const std::string tail = "tail";
  ASSERT_TRUE(
      fs_->Write(*file, 20000, ByteView(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()))
          .has_value());
  model.resize(20000, '\0');
  model += tail;
  // Inside, across a sector boundary.
  const std::string middle = Pattern(700, 4);
  // Bytes 500 to 1199 cover the last 12 of one sector, a whole second one and the first 176 of a
  // third, so the neighbours in the partly written sectors must survive.
  ASSERT_TRUE(fs_->Write(*file, 500,
                         ByteView(reinterpret_cast<const uint8_t*>(middle.data()), middle.size()))
                  .has_value());
  model.replace(500, middle.size(), middle);
  ASSERT_TRUE(fs_->SetSize(*file, 30000).has_value());
  model.resize(30000, '\0');
  // Cutting back after growing lets the free space below show whether the clusters past the new
  // end were returned.
  ASSERT_TRUE(fs_->SetSize(*file, 1234).has_value());
  model.resize(1234);
  ASSERT_TRUE(fs_->Close(*file).has_value());
  EXPECT_EQ(ReadFile(u"\\data.bin"), model);
  const uint32_t cluster = fs_->GetVolume().ClusterSize();
  // The file is charged in whole clusters, rounded up: at 512 bytes per cluster, 1234 bytes take
  // (1234 + 511) / 512 = 3, or 1536 bytes.
  EXPECT_EQ(*fs_->FreeBytes(), free_before - uint64_t{(1234 + cluster - 1) / cluster} * cluster);
  ExpectClean();
  EXPECT_EQ(image_.Type("/data.bin"), model);
}

TEST_P(FatTest, RenamesMoveFilesAndDirectoriesAcrossDirectories) {
  ASSERT_NE(Open(u"\\from", true, true), nullptr);
  ASSERT_NE(Open(u"\\to", true, true), nullptr);
  WriteFile(u"\\from\\old name.txt", "moved");
  EXPECT_EQ(Open(u"\\from\\sub\\x", true), nullptr);  // no such directory: not created
  ASSERT_NE(Open(u"\\from\\sub", true, true), nullptr);
  WriteFile(u"\\from\\sub\\inner.txt", "inner");

  fat::FileRecord* file = Open(u"\\from\\old name.txt");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(fs_->Rename(*file, u"\\to\\New Name.txt").has_value());
  ASSERT_TRUE(fs_->Close(*file).has_value());
  fat::FileRecord* directory = Open(u"\\from\\sub");
  ASSERT_NE(directory, nullptr);
  // A directory moved into itself would no longer be reachable from the root.
  EXPECT_EQ(fs_->Rename(*directory, u"\\from\\sub\\loop").error(), EFI_ACCESS_DENIED);
  // A relative target starts from the directory that holds the renamed one: from \from, ".." is
  // the root, so this leads to \to.
  ASSERT_TRUE(fs_->Rename(*directory, u"..\\to\\sub moved").has_value());
  ASSERT_TRUE(fs_->Close(*directory).has_value());
  WriteFile(u"\\taken", "x");
  fat::FileRecord* other = Open(u"\\to\\New Name.txt");
  // Names are compared without regard to case, so this collides with the existing \taken.
  EXPECT_EQ(fs_->Rename(*other, u"\\TAKEN").error(), EFI_ACCESS_DENIED);
  ASSERT_TRUE(fs_->Close(*other).has_value());

  EXPECT_EQ(ReadFile(u"\\to\\new name.txt"), "moved");
  EXPECT_EQ(ReadFile(u"\\to\\sub moved\\inner.txt"), "inner");
  EXPECT_EQ(ReadFile(u"\\to\\sub moved\\..\\..\\taken"), "x");
  EXPECT_EQ(ReadFile(u"\\from\\old name.txt"), "<absent>");
  ExpectClean();
  EXPECT_EQ(image_.Type("/to/sub moved/inner.txt"), "inner");
}

TEST_P(FatTest, DeletingFreesTheClustersAndRefusesAFullDirectory) {
  const uint64_t free_before = *fs_->FreeBytes();
  ASSERT_NE(Open(u"\\dir", true, true), nullptr);
  WriteFile(u"\\dir\\file", Pattern(5000, 5));
  fat::FileRecord* directory = Open(u"\\dir");
  // The directory still holds a file, so it cannot go yet; the same record deletes it once the
  // file is gone.
  EXPECT_EQ(fs_->Delete(*directory).error(), EFI_ACCESS_DENIED);
  fat::FileRecord* file = Open(u"\\dir\\file");
  // Deleting does not end the record, which still has to be closed.
  ASSERT_TRUE(fs_->Delete(*file).has_value());
  ASSERT_TRUE(fs_->Close(*file).has_value());
  ASSERT_TRUE(fs_->Delete(*directory).has_value());
  ASSERT_TRUE(fs_->Close(*directory).has_value());
  // Equality needs the directory's own clusters back as well as those of the file.
  EXPECT_EQ(*fs_->FreeBytes(), free_before);
  ExpectClean();
}

TEST_P(FatTest, AFullVolumeRefusesTheWriteAndKeepsTheFileAsItWas) {
  WriteFile(u"\\keep.txt", "precious");
  fat::FileRecord* filler = Open(u"\\filler", true);
  const std::string chunk = Pattern(size_t{64} * 1024, 6);
  Result<> written;
  uint64_t size = 0;
  // Size advances only after a successful write, so it ends as the length before the refused one.
  // On the 1440 KiB image at most 22 chunks of 64 KiB can fit.
  while (
      (written = fs_->Write(*filler, size,
                            ByteView(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size())))
          .has_value()) {
    size += chunk.size();
  }
  EXPECT_EQ(written.error(), EFI_VOLUME_FULL);
  // The refused write must leave no partial growth behind.
  EXPECT_EQ(filler->Size(), size);
  ASSERT_TRUE(fs_->Close(*filler).has_value());
  EXPECT_EQ(ReadFile(u"\\keep.txt"), "precious");
  ExpectClean();
  EXPECT_EQ(image_.Type("/filler").size(), size);
}

TEST_P(FatTest, TheLabelIsWhatMtoolsSees) {
  EXPECT_EQ(std::u16string(fs_->Label()->View()), u"TESTVOL");
  ASSERT_TRUE(fs_->SetLabel(u"Zera Disk").has_value());
  EXPECT_EQ(std::u16string(fs_->Label()->View()), u"ZERA DISK");
  // A FAT label has room for 11 characters, and this one has 21.
  EXPECT_FALSE(fs_->SetLabel(u"much too long a label").has_value());
  ExpectClean();
  EXPECT_NE(FatImage::Output("mlabel -s -i " + image_.Path() + " ::").find("ZERA DISK"),
            std::string::npos);
}

// The suffix comes from the FAT width alone, and gtest requires unique names, so a second layout
// of the same width would need a different one.
INSTANTIATE_TEST_SUITE_P(AllFatTypes, FatTest, ::testing::ValuesIn(kLayouts), [](const auto& info) {
  return "Fat" + std::to_string(info.param.fat_bits);
});

TEST(FatMount, WhatIsNotFatIsNotMounted) {
  // All blocks are zero, so there is no boot sector to recognise.
  MemoryDisk disk(2880);
  FixedClock clock;
  EXPECT_EQ(fat::FileSystem::Mount(disk, clock).error(), EFI_UNSUPPORTED);
}

}  // namespace
