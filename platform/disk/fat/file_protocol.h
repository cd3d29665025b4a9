// The simple file system protocol and the file protocol over a FAT file system. Each opened
// handle is a FileHandle with its own position and open mode; handles of the same file share one
// record in the file system, so all of them see the same size and contents.
#pragma once

#include "base/protocol.h"
#include "platform/disk/fat/file_system.h"
#include "uefi/file.h"

namespace fat {

// FAT time stamps and EFI_TIME, both local time.
Timestamp TimestampOf(const EFI_TIME& time);
// Write and access stamps are stored without tenths, only creation has them, so `tenths` can be
// left out for the other two.
EFI_TIME TimeOf(uint16_t date, uint16_t time, uint8_t tenths = 0);

class FileHandle;

// The volume's side of the protocol, from which the root handle is opened. It refers to the
// FileSystem without owning it, so the FileSystem has to outlive this object and its handles.
class SimpleFileSystem {
 public:
  explicit SimpleFileSystem(FileSystem& file_system) : file_system_(file_system) {}
  // `protocol_` is built with `this` and each handle keeps a reference to this object, so it has
  // to stay at one address.
  SimpleFileSystem(const SimpleFileSystem&) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol() { return protocol_.get(); }
  FileSystem& Files() { return file_system_; }
  // Handles still open; a driver may stop only when none is.
  size_t OpenHandles() const { return open_handles_; }

  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL** root);

 private:
  // FileHandle changes `open_handles_` directly, in its constructor and destructor.
  friend class FileHandle;

  FileSystem& file_system_;
  // Counts handles, not files: two handles of one file add two here, though they share one
  // FileRecord.
  size_t open_handles_ = 0;
  ProtocolInstance<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> protocol_{
      this,
      {.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION,
       .OpenVolume = Thunk<&SimpleFileSystem::OpenVolume>{}}};
};

// One open of a file or directory. Position, directory cursor and write permission belong to the
// handle; size, clusters and entry belong to the shared record.
class FileHandle {
 public:
  // The record arrives with its `open_count` already raised by FileSystem, so only the volume's
  // count goes up here.
  FileHandle(SimpleFileSystem& volume, FileRecord& record, bool writable)
      : volume_(volume), record_(record), writable_(writable) {
    ++volume_.open_handles_;
  }
  // Lowers the volume's count and nothing else. The record is given back separately, through
  // FileSystem::Close.
  ~FileHandle() { --volume_.open_handles_; }
  FileHandle(const FileHandle&) = delete;

  EFI_FILE_PROTOCOL* Protocol() { return protocol_.get(); }

  EFI_STATUS Open(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode, UINT64 attributes);
  EFI_STATUS Close();
  EFI_STATUS Delete();
  EFI_STATUS Read(UINTN* size, void* buffer);
  EFI_STATUS Write(UINTN* size, void* buffer);
  EFI_STATUS GetPosition(UINT64* position);
  EFI_STATUS SetPosition(UINT64 position);
  EFI_STATUS GetInfo(EFI_GUID* type, UINTN* size, void* buffer);
  EFI_STATUS SetInfo(EFI_GUID* type, UINTN size, void* buffer);
  EFI_STATUS Flush();
  EFI_STATUS OpenEx(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode, UINT64 attributes,
                    EFI_FILE_IO_TOKEN* token);
  EFI_STATUS ReadEx(EFI_FILE_IO_TOKEN* token);
  EFI_STATUS WriteEx(EFI_FILE_IO_TOKEN* token);
  EFI_STATUS FlushEx(EFI_FILE_IO_TOKEN* token);

 private:
  EFI_STATUS ReadDirectoryEntry(UINTN* size, void* buffer);
  EFI_STATUS FileInfo(UINTN* size, void* buffer);
  EFI_STATUS FileSystemInfo(UINTN* size, void* buffer);
  EFI_STATUS VolumeLabel(UINTN* size, void* buffer);
  EFI_STATUS SetFileInfo(UINTN size, const void* buffer);
  EFI_STATUS SetLabel(WideView label);

  SimpleFileSystem& volume_;
  // Owned by the FileSystem, which destroys it when its last open is closed, so it must not be
  // used after this handle has given it back.
  FileRecord& record_;
  // FileSystem checks whether the volume is read-only but knows nothing of open modes, so this
  // flag is the sole trace of how the handle was opened.
  bool writable_;
  uint64_t position_ = 0;
  // Counted in directory slots, as FileSystem::ReadDirectory takes it, while `position_` counts
  // bytes.
  uint32_t directory_cursor_ = 0;
  // Revision 2 of the file protocol is the one that has the four Ex functions, so the revision and
  // the filled members must change together.
  ProtocolInstance<EFI_FILE_PROTOCOL> protocol_{this,
                                                {.Revision = EFI_FILE_PROTOCOL_REVISION2,
                                                 .Open = Thunk<&FileHandle::Open>{},
                                                 .Close = Thunk<&FileHandle::Close>{},
                                                 .Delete = Thunk<&FileHandle::Delete>{},
                                                 .Read = Thunk<&FileHandle::Read>{},
                                                 .Write = Thunk<&FileHandle::Write>{},
                                                 .GetPosition = Thunk<&FileHandle::GetPosition>{},
                                                 .SetPosition = Thunk<&FileHandle::SetPosition>{},
                                                 .GetInfo = Thunk<&FileHandle::GetInfo>{},
                                                 .SetInfo = Thunk<&FileHandle::SetInfo>{},
                                                 .Flush = Thunk<&FileHandle::Flush>{},
                                                 .OpenEx = Thunk<&FileHandle::OpenEx>{},
                                                 .ReadEx = Thunk<&FileHandle::ReadEx>{},
                                                 .WriteEx = Thunk<&FileHandle::WriteEx>{},
                                                 .FlushEx = Thunk<&FileHandle::FlushEx>{}}};
};

}  // namespace fat
