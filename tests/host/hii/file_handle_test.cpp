// File-handle routines over a small file and directory double.
#include "base/file/file_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "tests/host/hii/fake_firmware.h"

namespace {

// A file or directory as a file system driver would serve it.
class FakeFile {
 public:
  struct Entry {
    std::u16string name;
    UINT64 attribute;
  };

  explicit FakeFile(UINT64 attribute, UINT64 size = 0, std::vector<Entry> entries = {})
      : attribute_(attribute), size_(size), entries_(std::move(entries)) {}
  EFI_FILE_PROTOCOL* get() { return instance_.get(); }

  EFI_STATUS get_info_status = EFI_SUCCESS;
  EFI_STATUS set_position_status = EFI_SUCCESS;
  // How many reads go through before one fails. The default is too large to be reached in a test.
  size_t reads_before_failure = SIZE_MAX;
  EFI_STATUS delete_status = EFI_SUCCESS;
  UINTN last_set_info_size = 0;
  bool set_info_had_file_info_id = false;

 private:
  static Bytes InfoRecord(const std::u16string& name, UINT64 attribute, UINT64 size) {
    // The name follows the fixed part directly, terminator included. For "self" that adds 5 * 2 =
    // 10 bytes to SIZE_OF_EFI_FILE_INFO.
    Bytes record(SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16));
    EFI_FILE_INFO info{};
    info.Size = record.size();
    info.FileSize = size;
    info.Attribute = attribute;
    // Copies only the fixed part, because the structure's own size also takes in the start of its
    // name array.
    std::memcpy(record.data(), &info, SIZE_OF_EFI_FILE_INFO);
    std::memcpy(record.data() + SIZE_OF_EFI_FILE_INFO, name.c_str(),
                (name.size() + 1) * sizeof(CHAR16));
    return record;
  }

  // Serves both Read and GetInfo: a short buffer stays untouched and only the needed size is
  // reported.
  static EFI_STATUS Answer(const Bytes& record, UINTN* size, void* buffer) {
    if (*size < record.size()) {
      *size = record.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, record.data(), record.size());
    *size = record.size();
    return EFI_SUCCESS;
  }

  EFI_STATUS Read(UINTN* size, void* buffer) {
    // The counter drops on each call. Starting at 1, the first read passes, the second fails, and
    // the counter then wraps to SIZE_MAX, so later reads pass again.
    if (reads_before_failure-- == 0) return EFI_DEVICE_ERROR;
    // The end of a directory is a successful read of zero bytes, not an error.
    if (next_entry_ == entries_.size()) {
      *size = 0;
      return EFI_SUCCESS;
    }
    const Entry& entry = entries_[next_entry_];
    const EFI_STATUS status = Answer(InfoRecord(entry.name, entry.attribute, 0), size, buffer);
    // The walk advances only when the entry was delivered, so a retry after EFI_BUFFER_TOO_SMALL
    // gets the same entry.
    if (!EFI_ERROR(status)) ++next_entry_;
    return status;
  }
  EFI_STATUS Write(UINTN* size, void*) { return *size == 0 ? EFI_SUCCESS : EFI_WRITE_PROTECTED; }
  EFI_STATUS GetPosition(UINT64* position) {
    *position = next_entry_;
    return EFI_SUCCESS;
  }
  EFI_STATUS SetPosition(UINT64 position) {
    if (EFI_ERROR(set_position_status)) return set_position_status;
    next_entry_ = position;
    return EFI_SUCCESS;
  }
  EFI_STATUS GetInfo(EFI_GUID* type, UINTN* size, void* buffer) {
    if (*type != EFI_FILE_INFO_ID) return EFI_UNSUPPORTED;
    if (EFI_ERROR(get_info_status)) return get_info_status;
    return Answer(InfoRecord(u"self", attribute_, size_), size, buffer);
  }
  EFI_STATUS SetInfo(EFI_GUID* type, UINTN size, void*) {
    // Nothing is applied to the file. The type and size are only noted, so a test can see what
    // FileWriteInfo passed on.
    set_info_had_file_info_id = *type == EFI_FILE_INFO_ID;
    last_set_info_size = size;
    return EFI_SUCCESS;
  }
  EFI_STATUS Flush() { return EFI_SUCCESS; }
  EFI_STATUS Close() { return EFI_SUCCESS; }
  EFI_STATUS Delete() { return delete_status; }

  UINT64 attribute_;
  UINT64 size_;
  std::vector<Entry> entries_;
  size_t next_entry_ = 0;
  // The instance is bound to this object's address, so a FakeFile has to stay where it was
  // constructed. Protocol members not named here remain null.
  ProtocolInstance<EFI_FILE_PROTOCOL> instance_{this,
                                                {.Revision = EFI_FILE_PROTOCOL_REVISION,
                                                 .Close = Thunk<&FakeFile::Close>{},
                                                 .Delete = Thunk<&FakeFile::Delete>{},
                                                 .Read = Thunk<&FakeFile::Read>{},
                                                 .Write = Thunk<&FakeFile::Write>{},
                                                 .GetPosition = Thunk<&FakeFile::GetPosition>{},
                                                 .SetPosition = Thunk<&FakeFile::SetPosition>{},
                                                 .GetInfo = Thunk<&FakeFile::GetInfo>{},
                                                 .SetInfo = Thunk<&FakeFile::SetInfo>{},
                                                 .Flush = Thunk<&FakeFile::Flush>{}}};
};

// The library is started before each test so that its buffers come from this firmware's pool. The
// firmware's destructor then also checks each test for buffers left behind.
class FileHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { firmware_.StartLibrary(); }
  FakeFirmware firmware_;
};

TEST_F(FileHandleTest, ForwardersRefuseANullHandleAndPassStatusesOn) {
  UINTN size = 0;
  UINT64 position = 0;
  EFI_FILE_INFO info{};
  EXPECT_EQ(FileRead(nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileWrite(nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileClose(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileDelete(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileSetPosition(nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileGetPosition(nullptr, &position), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileFlush(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileWriteInfo(nullptr, &info), EFI_INVALID_PARAMETER);

  FakeFile file(0, 10);
  EXPECT_EQ(FileGetPosition(file.get(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileWriteInfo(file.get(), nullptr), EFI_INVALID_PARAMETER);
  // The double accepts an empty write, so a nonzero size is needed to get a status worth passing
  // on.
  size = 1;
  EXPECT_EQ(FileWrite(file.get(), &size, &info), EFI_WRITE_PROTECTED);
  // A file that could not be deleted says so with a warning, which must reach the caller.
  file.delete_status = EFI_WARN_DELETE_FAILURE;
  EXPECT_EQ(FileDelete(file.get()), EFI_WARN_DELETE_FAILURE);

  // The size handed to SetInfo comes from the record's own Size field, so an arbitrary 123 must
  // arrive unchanged.
  info.Size = 123;
  EXPECT_EQ(FileWriteInfo(file.get(), &info), EFI_SUCCESS);
  EXPECT_TRUE(file.set_info_had_file_info_id);
  EXPECT_EQ(file.last_set_info_size, 123u);
}

TEST_F(FileHandleTest, InformationSizeAndKind) {
  FakeFile file(EFI_FILE_ARCHIVE, 4096);
  const auto info = FileReadInfo(file.get());
  ASSERT_TRUE(info);
  EXPECT_TRUE(firmware_.IsPoolBuffer(info.get()));
  EXPECT_EQ(info->FileSize, 4096u);
  EXPECT_EQ(std::u16string(info->FileName), u"self");
  EXPECT_EQ(FileGetSize(file.get()), 4096u);
  // A plain file is reported as EFI_NOT_FOUND, which keeps "not a directory" apart from a bad
  // handle.
  EXPECT_EQ(FileIsDirectory(file.get()).error(), EFI_NOT_FOUND);

  FakeFile directory(EFI_FILE_DIRECTORY);
  EXPECT_TRUE(FileIsDirectory(directory.get()).has_value());

  file.get_info_status = EFI_DEVICE_ERROR;
  EXPECT_FALSE(FileReadInfo(file.get()));
  EXPECT_EQ(FileGetSize(file.get()).error(), EFI_DEVICE_ERROR);
  // FileIsDirectory turns a failed information read into EFI_INVALID_PARAMETER, while FileGetSize
  // above passes the driver's status on.
  EXPECT_EQ(FileIsDirectory(file.get()).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileGetSize(nullptr).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileIsDirectory(nullptr).error(), EFI_INVALID_PARAMETER);
}

TEST_F(FileHandleTest, DirectoryWalkSeesEveryEntryAndFreesItsBufferAtTheEnd) {
  FakeFile directory(EFI_FILE_DIRECTORY, 0,
                     {{u".", EFI_FILE_DIRECTORY}, {u"a.efi", 0}, {u"notes", EFI_FILE_DIRECTORY}});
  // Start from the top even when an earlier walk was left half way.
  ASSERT_EQ(FileSetPosition(directory.get(), 2), EFI_SUCCESS);
  // The walk was left at index 2, so without a rewind it would begin at "notes" and miss two
  // entries.
  auto entry = FileFindFirst(directory.get());
  ASSERT_TRUE(entry.has_value());
  std::vector<std::u16string> names;
  // FileFindFirst has already filled the buffer, so each name is stored before the next read. An
  // error also ends this loop through value_or(false).
  for (bool more = true; more; more = FileFindNext(directory.get(), *entry).value_or(false)) {
    names.push_back((*entry)->FileName);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"a.efi", u"notes"}));
  // An empty owner shows that the walk reached its end, because a failed read would have left the
  // buffer in place.
  EXPECT_FALSE(*entry);
  EXPECT_EQ(firmware_.LivePoolBuffers(), 0u);
}

TEST_F(FileHandleTest, DirectoryWalkFailures) {
  FakeFile plain(0);
  EXPECT_EQ(FileFindFirst(plain.get()).error(), EFI_NOT_FOUND);
  FakeFile empty(EFI_FILE_DIRECTORY);
  // The first read returns zero bytes, so an empty directory has no first entry and gives the same
  // status as a plain file.
  EXPECT_EQ(FileFindFirst(empty.get()).error(), EFI_NOT_FOUND);
  EXPECT_EQ(FileFindFirst(nullptr).error(), EFI_INVALID_PARAMETER);

  // The directory does hold an entry, so the error can come only from the rewind that precedes the
  // first read.
  FakeFile unseekable(EFI_FILE_DIRECTORY, 0, {{u"a", 0}});
  unseekable.set_position_status = EFI_UNSUPPORTED;
  EXPECT_EQ(FileFindFirst(unseekable.get()).error(), EFI_UNSUPPORTED);

  // A long name does not fit one entry's buffer: the driver says so and the walk stops there.
  FakeFile crowded(EFI_FILE_DIRECTORY, 0, {{std::u16string(300, u'n'), 0}});
  // The record needs (300 + 1) * 2 = 602 bytes for the name alone, on top of the fixed part.
  EXPECT_EQ(FileFindFirst(crowded.get()).error(), EFI_BUFFER_TOO_SMALL);

  FakeFile failing(EFI_FILE_DIRECTORY, 0, {{u"a", 0}, {u"b", 0}});
  // FileFindFirst uses up the one good read, so the failure falls on FileFindNext.
  failing.reads_before_failure = 1;
  auto entry = FileFindFirst(failing.get());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(FileFindNext(failing.get(), *entry).error(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(*entry) << "after a failed read the buffer stays with the caller";
  // The one live buffer is the one entry owns, so the failed walks above left none. It is released
  // when entry goes out of scope, before the firmware's final check.
  EXPECT_EQ(firmware_.LivePoolBuffers(), 1u);
}

}  // namespace
