// The file protocol as a loader or the shell calls it: through the C table, on a FAT16 image
// that fsck.fat checks afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk/fat/file_protocol.h"
#include "tests/host/disk/fat_image.h"

namespace {

// Drives a mounted FAT volume through the UEFI file calls and compares both the returned statuses
// and what ends up on the image. The fixture makes an image, mounts it, wraps the file system in a
// protocol and opens the root, from which the tests reach their files. Handles are raw pointers
// that go back through Close or Delete, and the fixture counts what is still open at the end.
// Where the image itself is judged, the file system is flushed and the image saved before the
// tools look.
struct FixedClock final : fat::Clock {
  // The date packs years since 1980, month and day: 1980 + 46 is 2026, the year the
  // ModificationTime check expects.
  fat::Timestamp Now() override { return {(46 << 9) | (12 << 5) | 28, 0, 0}; }
};

class FileProtocol : public ::testing::Test {
 protected:
  FileProtocol() : image_(16, 16384) {
    fs_ = std::move(*fat::FileSystem::Mount(image_.Disk(), clock_));
    volume_ = std::make_unique<fat::SimpleFileSystem>(*fs_);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs = volume_->Protocol();
    EXPECT_EQ(sfs->OpenVolume(sfs, &root_), EFI_SUCCESS);
  }
  // The root is a handle like the others, so it closes before the count. A test that leaves one
  // open fails here even if its own checks passed.
  ~FileProtocol() override {
    root_->Close(root_);
    EXPECT_EQ(volume_->OpenHandles(), 0u);
  }

  // A wrong status is reported without stopping the test, so callers that go on to use the handle
  // must allow for null.
  EFI_FILE_PROTOCOL* Open(const char16_t* name, UINT64 mode, UINT64 attributes = 0,
                          EFI_STATUS expected = EFI_SUCCESS) {
    EFI_FILE_PROTOCOL* file = nullptr;
    EXPECT_EQ(root_->Open(root_, &file, const_cast<CHAR16*>(name), mode, attributes), expected)
        << std::u16string(name).size();
    return file;
  }

  void OpenAndClose(const char16_t* name, UINT64 mode, UINT64 attributes = 0) {
    EFI_FILE_PROTOCOL* file = Open(name, mode, attributes);
    if (file != nullptr) file->Close(file);
  }

  // Asks twice: the call with no room fails but sets size to the bytes needed, and the second
  // fills a buffer of that size. Pointers cast from the result are good only while the returned
  // vector lives.
  static std::vector<uint8_t> Info(EFI_FILE_PROTOCOL* file, const EFI_GUID& type) {
    UINTN size = 0;
    EXPECT_EQ(file->GetInfo(file, const_cast<EFI_GUID*>(&type), &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(file->GetInfo(file, const_cast<EFI_GUID*>(&type), &size, buffer.data()), EFI_SUCCESS);
    return buffer;
  }

  static constexpr UINT64 kRead = EFI_FILE_MODE_READ;
  // Includes read because writing alone is not a valid mode, as the first check in
  // ModesAndAccessAreEnforced shows.
  static constexpr UINT64 kWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  static constexpr UINT64 kCreate = kWrite | EFI_FILE_MODE_CREATE;

  // Members are destroyed in reverse order, so the protocol goes before the file system it was
  // built on, and that before the image and clock it was mounted with.
  FixedClock clock_;
  FatImage image_;
  Owned<fat::FileSystem> fs_;
  std::unique_ptr<fat::SimpleFileSystem> volume_;
  EFI_FILE_PROTOCOL* root_ = nullptr;
};

TEST_F(FileProtocol, FilesAreWrittenReadListedAndDescribed) {
  EFI_FILE_PROTOCOL* directory = Open(u"\\EFI", kCreate, EFI_FILE_DIRECTORY);
  EFI_FILE_PROTOCOL* file = nullptr;
  // The name is resolved from the directory's own handle, not from the root.
  ASSERT_EQ(directory->Open(directory, &file, const_cast<CHAR16*>(u"Boot Loader.efi"), kCreate, 0),
            EFI_SUCCESS);
  std::string data(5000, 'z');
  UINTN size = data.size();
  ASSERT_EQ(file->Write(file, &size, data.data()), EFI_SUCCESS);
  UINT64 position = 0;
  EXPECT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  EXPECT_EQ(position, 5000u);
  // A second handle on the same file sees what the first wrote.
  EFI_FILE_PROTOCOL* again = Open(u"\\efi\\boot loader.EFI", kRead);
  ASSERT_NE(again, nullptr);
  std::string back(6000, '\0');
  // Asks for more than the file holds; Read succeeds and lowers size to the 5000 bytes it
  // delivered.
  size = back.size();
  ASSERT_EQ(again->Read(again, &size, back.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 5000u);
  const auto info = Info(again, EFI_FILE_INFO_ID);
  const auto* file_info = reinterpret_cast<const EFI_FILE_INFO*>(info.data());
  EXPECT_EQ(file_info->FileSize, 5000u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(file_info->FileName)),
            u"Boot Loader.efi");
  EXPECT_EQ(file_info->ModificationTime.Year, 2026);
  again->Close(again);
  file->Close(file);

  // The directory lists ".", ".." and the file, then an empty read at its end.
  std::vector<std::u16string> names;
  for (;;) {
    std::vector<uint8_t> entry(512);
    // Each Read replaces size with the length of the entry it returned, so the full capacity has
    // to be set again on every pass.
    size = entry.size();
    ASSERT_EQ(directory->Read(directory, &size, entry.data()), EFI_SUCCESS);
    if (size == 0) break;
    names.push_back(reinterpret_cast<const char16_t*>(
        reinterpret_cast<EFI_FILE_INFO*>(entry.data())->FileName));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"Boot Loader.efi"}));
  size = 10;
  // Without the rewind the listing would still stand at its end, where a read succeeds with size 0
  // instead of asking for a larger buffer.
  EXPECT_EQ(directory->SetPosition(directory, 0), EFI_SUCCESS);
  EXPECT_EQ(directory->Read(directory, &size, nullptr == nullptr ? names.data() : nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(size, 10u);
  directory->Close(directory);

  const auto fs_info = Info(root_, EFI_FILE_SYSTEM_INFO_ID);
  EXPECT_GT(reinterpret_cast<const EFI_FILE_SYSTEM_INFO*>(fs_info.data())->FreeSpace, 0u);
  // Save copies the memory disk's bytes, so the file system has to flush to that disk first.
  ASSERT_TRUE(fs_->FlushAll().has_value());
  image_.Save();
  EXPECT_EQ(image_.Check(), "");
  EXPECT_EQ(image_.Type("/EFI/Boot Loader.efi"), data);
}

TEST_F(FileProtocol, ModesAndAccessAreEnforced) {
  Open(u"\\x", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER);
  Open(u"\\x", kCreate | 0x100, 0, EFI_INVALID_PARAMETER);
  Open(u"\\missing", kRead, 0, EFI_NOT_FOUND);
  // The attribute does not get in the way of the open that creates the file; it takes effect on
  // the later opens.
  EFI_FILE_PROTOCOL* locked = Open(u"\\locked.txt", kCreate, EFI_FILE_READ_ONLY);
  ASSERT_NE(locked, nullptr);
  locked->Close(locked);
  Open(u"\\locked.txt", kWrite, 0, EFI_ACCESS_DENIED);
  EFI_FILE_PROTOCOL* reader = Open(u"\\locked.txt", kRead);
  UINTN size = 1;
  EXPECT_EQ(reader->Write(reader, &size, const_cast<char*>("x")), EFI_ACCESS_DENIED);
  // Delete ends the handle even when it refuses, so a Close here would use it a second time. The
  // open that follows shows the file is still there.
  EXPECT_EQ(reader->Delete(reader), EFI_WARN_DELETE_FAILURE);  // and the handle is gone
  OpenAndClose(u"\\locked.txt", kRead);
}

// A read-only file opens only for reading; through such a handle its attributes still change,
// and nothing else does.
TEST_F(FileProtocol, AReadHandleChangesAttributesOnly) {
  OpenAndClose(u"\\locked.txt", kCreate, EFI_FILE_READ_ONLY);
  EFI_FILE_PROTOCOL* reader = Open(u"\\locked.txt", kRead);
  ASSERT_NE(reader, nullptr);
  auto info = Info(reader, EFI_FILE_INFO_ID);
  auto* file_info = reinterpret_cast<EFI_FILE_INFO*>(info.data());
  // A zeroed time in SetInfo means leave that time alone, so this request is about attributes.
  file_info->CreateTime = file_info->LastAccessTime = file_info->ModificationTime = {};
  // The assignment replaces the whole mask and so drops the read-only bit, which is why the last
  // open may ask for writing.
  file_info->Attribute = EFI_FILE_ARCHIVE;
  EXPECT_EQ(
      reader->SetInfo(reader, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID), info.size(), info.data()),
      EFI_SUCCESS);
  // The file was created empty, so 5 is a real change of size, which a read handle may not make.
  file_info->FileSize = 5;
  EXPECT_EQ(
      reader->SetInfo(reader, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID), info.size(), info.data()),
      EFI_ACCESS_DENIED);
  reader->Close(reader);
  OpenAndClose(u"\\locked.txt", kWrite);
}

TEST_F(FileProtocol, SetInfoRenamesResizesAndKeepsTheDirectoryFlag) {
  OpenAndClose(u"\\dir", kCreate, EFI_FILE_DIRECTORY);
  EFI_FILE_PROTOCOL* file = Open(u"\\old.txt", kCreate);
  UINTN size = 3;
  ASSERT_EQ(file->Write(file, &size, const_cast<char*>("abc")), EFI_SUCCESS);
  auto info = Info(file, EFI_FILE_INFO_ID);
  const std::u16string new_name = u"\\dir\\new name.txt";
  // The name needs 17 characters and a terminator at two bytes each, 36 bytes past the fixed part.
  // Resizing may move the buffer, so the pointer into it is taken afterwards.
  info.resize(SIZE_OF_EFI_FILE_INFO + (new_name.size() + 1) * 2);
  auto* file_info = reinterpret_cast<EFI_FILE_INFO*>(info.data());
  file_info->Size = info.size();
  std::memcpy(file_info->FileName, new_name.c_str(), (new_name.size() + 1) * 2);
  file_info->FileSize = 10;
  EXPECT_EQ(file->SetInfo(file, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID), info.size(), info.data()),
            EFI_SUCCESS);
  // Name and size already match the file after the first call, so the directory bit is what this
  // request tries to change.
  file_info->Attribute |= EFI_FILE_DIRECTORY;
  EXPECT_EQ(file->SetInfo(file, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID), info.size(), info.data()),
            EFI_ACCESS_DENIED);
  file->Close(file);
  Open(u"\\old.txt", kRead, 0, EFI_NOT_FOUND);
  EFI_FILE_PROTOCOL* moved = Open(u"\\dir\\new name.txt", kRead);
  ASSERT_NE(moved, nullptr);
  std::string back(20, '\0');
  size = back.size();
  EXPECT_EQ(moved->Read(moved, &size, back.data()), EFI_SUCCESS);
  // Growing from 3 to 10 bytes fills the rest with zeros. The explicit length keeps the literal
  // from ending at its first zero.
  EXPECT_EQ(back.substr(0, size), std::string("abc\0\0\0\0\0\0\0", 10));
  moved->Close(moved);
  ASSERT_TRUE(fs_->FlushAll().has_value());
  image_.Save();
  EXPECT_EQ(image_.Check(), "");
}

}  // namespace
