/*
 * Puts the UEFI file protocol on top of FileSystem. OpenVolume hands out a handle for the root and
 * Open makes further ones relative to an existing handle; each works on a record opened through
 * FileSystem, which Close gives back. A handle has its own position, directory cursor and write
 * permission. The calls check their arguments and the handle's state, pass the work to FileSystem
 * and turn its results into EFI_STATUS. The token variants do the same work before they return and
 * report through the token.
 */
#include "platform/disk/fat/file_protocol.h"

#include <cstring>

#include "base/services.h"

namespace fat {
namespace {

constexpr uint16_t kFatEpochYear = 1980;

bool SameGuid(const EFI_GUID* a, const EFI_GUID& b) { return std::memcmp(a, &b, sizeof(b)) == 0; }

EFI_STATUS StatusOf(const Result<>& result) { return result ? EFI_SUCCESS : result.error(); }

// A date of all zeros stands for "leave this time alone" in SetFileInfo; the time of day is not
// looked at.
bool IsUnsetTime(const EFI_TIME& time) {
  return time.Year == 0 && time.Month == 0 && time.Day == 0;
}

// The length of a NUL-terminated name inside `bytes` characters, or -1 when it is not terminated.
INTN TerminatedLength(const CHAR16* text, UINTN characters) {
  // Never looks beyond the given count, so a caller's buffer is not overrun. "AB" with its NUL
  // gives 2 when 3 characters are allowed and -1 when only 2 are.
  for (UINTN i = 0; i < characters; ++i) {
    if (text[i] == 0) return static_cast<INTN>(i);
  }
  return -1;
}

void SignalToken(EFI_FILE_IO_TOKEN* token, EFI_STATUS status) {
  // The status is stored before the event is signalled, because whoever waits on the event may
  // read it straight away. Without an event, the status alone tells the outcome.
  token->Status = status;
  EFI_BOOT_SERVICES* boot_services = TheBootServices();
  if (token->Event != nullptr && boot_services != nullptr) boot_services->SignalEvent(token->Event);
}

}  // namespace

// Packs a time into FAT's fields. 2024-03-15 13:45:31.25 gives the date (44 << 9) | (3 << 5) | 15
// = 0x586F and the time (13 << 11) | (45 << 5) | 15 = 0x6DAF. Years before 1980 cannot be
// expressed and give an all-zero stamp.
Timestamp TimestampOf(const EFI_TIME& time) {
  Timestamp stamp{};
  if (time.Year < kFatEpochYear) return stamp;
  stamp.date =
      static_cast<uint16_t>(((time.Year - kFatEpochYear) << 9) | (time.Month << 5) | time.Day);
  stamp.time = static_cast<uint16_t>((time.Hour << 11) | (time.Minute << 5) | (time.Second / 2));
  // The time field counts in steps of two seconds, so the odd second and the fraction go here in
  // hundredths: 31.25 s leaves 1.25 s, stored as 125. For valid times the range is 0 to 199.
  stamp.tenths = static_cast<uint8_t>((time.Second % 2) * 100 + time.Nanosecond / 10'000'000);
  return stamp;
}

// The reverse of TimestampOf. A zero date means that no time was recorded and gives an all-zero
// EFI_TIME, which IsUnsetTime recognises.
EFI_TIME TimeOf(uint16_t date, uint16_t time, uint8_t tenths) {
  EFI_TIME result{};
  if (date == 0) return result;
  result.Year = static_cast<UINT16>(kFatEpochYear + (date >> 9));
  result.Month = static_cast<UINT8>((date >> 5) & 0xF);
  result.Day = static_cast<UINT8>(date & 0x1F);
  result.Hour = static_cast<UINT8>(time >> 11);
  result.Minute = static_cast<UINT8>((time >> 5) & 0x3F);
  // Adds back the odd second: a time field of 15 with 125 hundredths gives 30 + 1 = 31 seconds,
  // and the remaining 25 become 250,000,000 ns.
  result.Second = static_cast<UINT8>((time & 0x1F) * 2 + tenths / 100);
  result.Nanosecond = static_cast<UINT32>(tenths % 100) * 10'000'000;
  result.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return result;
}

EFI_STATUS SimpleFileSystem::OpenVolume(EFI_FILE_PROTOCOL** root) {
  if (root == nullptr) return EFI_INVALID_PARAMETER;
  auto record = file_system_.OpenRoot();
  if (!record) return record.error();
  // The root handle may write whenever the volume can be written; there is no mode argument to ask
  // for less.
  auto handle = Owned<FileHandle>::Make(*this, **record, !file_system_.GetVolume().ReadOnly());
  if (!handle) {
    (void)file_system_.Close(**record);
    return handle.error();
  }
  *root = (*handle)->Protocol();
  // From here on the caller owns the handle through the protocol pointer, until Close takes it
  // back. Without the release, the handle would be destroyed on return.
  handle->Release();
  return EFI_SUCCESS;
}

// Opens a path relative to this handle, trying an existing file first and creating one only if
// none is found. `new_handle` is written only on success, and each failure after a record was
// opened closes that record again.
EFI_STATUS FileHandle::Open(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode,
                            UINT64 attributes) {
  if (new_handle == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT64 kRead = EFI_FILE_MODE_READ;
  constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Only read, read and write, or both with create are accepted; write without read, or create
  // without write, is refused.
  if (mode != kRead && mode != kReadWrite && mode != (kReadWrite | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  if (record_.deleted) return EFI_DEVICE_ERROR;
  FileSystem& files = volume_.Files();
  const bool writable = (mode & EFI_FILE_MODE_WRITE) != 0;
  if (writable && files.GetVolume().ReadOnly()) return EFI_WRITE_PROTECTED;
  const WideView path = ViewOf(name);
  // An existing read-only file is not opened for writing; a new one takes its attributes.
  auto existing = files.Open(record_, path, false, false, 0);
  FileRecord* record = nullptr;
  if (existing) {
    record = *existing;
    if (writable && (record->entry.attributes & kAttributeReadOnly) != 0) {
      (void)files.Close(*record);
      return EFI_ACCESS_DENIED;
    }
  } else if (existing.error() == EFI_NOT_FOUND && (mode & EFI_FILE_MODE_CREATE) != 0) {
    // The directory bit travels as its own argument and is removed from the attributes. The
    // read-only test above does not apply to a new file, so one created read-only can still be
    // filled through this handle.
    auto created = files.Open(record_, path, true, (attributes & EFI_FILE_DIRECTORY) != 0,
                              static_cast<uint8_t>(attributes & ~EFI_FILE_DIRECTORY));
    if (!created) return created.error();
    record = *created;
  } else {
    return existing.error();
  }
  auto handle = Owned<FileHandle>::Make(volume_, *record, writable);
  if (!handle) {
    (void)files.Close(*record);
    return handle.error();
  }
  *new_handle = (*handle)->Protocol();
  handle->Release();
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::Close() {
  (void)volume_.Files().Close(record_);
  // The object destroys itself here, so no member may be used afterwards, neither in this method
  // nor by its callers.
  Owned<FileHandle>::Adopt(this).Reset();
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::Delete() {
  // The outcome is kept in a local because Close destroys the handle. The handle is gone whether
  // or not the file was deleted; a handle without write permission only gets the warning.
  const bool deleted = writable_ && volume_.Files().Delete(record_).has_value();
  Close();
  return deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

// Reads from the current position and moves it by the number of bytes obtained. A null buffer is
// accepted only with a size of 0. On a directory, each call returns one entry instead of raw
// bytes.
EFI_STATUS FileHandle::Read(UINTN* size, void* buffer) {
  if (size == nullptr || (*size != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  if (record_.deleted) return EFI_DEVICE_ERROR;
  if (record_.IsDirectory()) return ReadDirectoryEntry(size, buffer);
  // A position beyond the end is an error, while one exactly at the end goes on to the read.
  if (position_ > record_.Size()) return EFI_DEVICE_ERROR;
  auto got = volume_.Files().Read(record_, position_,
                                  MutableByteView(static_cast<uint8_t*>(buffer), *size));
  if (!got) return got.error();
  *size = *got;
  position_ += *got;
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::ReadDirectoryEntry(UINTN* size, void* buffer) {
  DirectoryItem item;
  // Works on a copy of the cursor. The member moves only after the entry has been delivered, so a
  // caller told that its buffer is too small gets the same entry on its next try.
  uint32_t next = directory_cursor_;
  auto more = volume_.Files().ReadDirectory(record_, next, item);
  if (!more) return more.error();
  if (!*more) {
    *size = 0;
    return EFI_SUCCESS;
  }
  // The fixed part does not count the name, which is added with its NUL: "a.txt" needs (5 + 1) * 2
  // = 12 bytes more.
  const UINTN needed = SIZE_OF_EFI_FILE_INFO + (item.name.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* info = static_cast<EFI_FILE_INFO*>(buffer);
  std::memset(info, 0, SIZE_OF_EFI_FILE_INFO);
  info->Size = needed;
  const bool directory = (item.entry.attributes & kAttributeDirectory) != 0;
  info->FileSize = directory ? 0 : item.entry.file_size;
  const uint32_t cluster = volume_.Files().GetVolume().ClusterSize();
  // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters give 8192, and an empty file
  // gives 0. The sum is done in 64 bits because a size close to 4 GB would wrap in 32.
  info->PhysicalSize =
      directory ? 0 : (uint64_t{item.entry.file_size} + cluster - 1) / cluster * cluster;
  info->CreateTime =
      TimeOf(item.entry.creation_date, item.entry.creation_time, item.entry.creation_tenths);
  // FAT keeps only a date for the last access, so the time of day is given as midnight.
  info->LastAccessTime = TimeOf(item.entry.access_date, 0);
  info->ModificationTime = TimeOf(item.entry.write_date, item.entry.write_time);
  info->Attribute = item.entry.attributes & EFI_FILE_VALID_ATTR;
  std::memcpy(info->FileName, item.name.c_str(), (item.name.size() + 1) * sizeof(CHAR16));
  *size = needed;
  directory_cursor_ = next;
  return EFI_SUCCESS;
}

// Writes at the current position. A read-only volume is reported ahead of a handle without write
// permission, so the caller learns the wider reason first.
EFI_STATUS FileHandle::Write(UINTN* size, void* buffer) {
  if (size == nullptr || (*size != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  if (record_.deleted) return EFI_DEVICE_ERROR;
  if (record_.IsDirectory()) return EFI_UNSUPPORTED;
  if (volume_.Files().GetVolume().ReadOnly()) return EFI_WRITE_PROTECTED;
  if (!writable_) return EFI_ACCESS_DENIED;
  auto written =
      volume_.Files().Write(record_, position_, ByteView(static_cast<uint8_t*>(buffer), *size));
  if (!written) {
    *size = 0;
    return written.error();
  }
  // Success stands for the whole request, so the position moves by the full size.
  position_ += *size;
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::GetPosition(UINT64* position) {
  if (position == nullptr) return EFI_INVALID_PARAMETER;
  if (record_.IsDirectory()) return EFI_UNSUPPORTED;
  *position = position_;
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::SetPosition(UINT64 position) {
  if (record_.deleted) return EFI_DEVICE_ERROR;
  if (record_.IsDirectory()) {
    // Only rewinding is defined for directories.
    if (position != 0) return EFI_UNSUPPORTED;
    directory_cursor_ = 0;
    return EFI_SUCCESS;
  }
  // One special value means the end of the file. Any other is taken as it is, even beyond the end;
  // reading from there then fails until the position is moved or the file grows.
  position_ = position == kEndOfFilePosition ? record_.Size() : position;
  return EFI_SUCCESS;
}

// Picks the kind of information by GUID. The helpers share one protocol: if the buffer is too
// small they store the needed size and return EFI_BUFFER_TOO_SMALL, so a caller can ask with size
// 0 and no buffer, allocate, and call again.
EFI_STATUS FileHandle::GetInfo(EFI_GUID* type, UINTN* size, void* buffer) {
  if (type == nullptr || size == nullptr || (*size != 0 && buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (record_.deleted) return EFI_DEVICE_ERROR;
  if (SameGuid(type, EFI_FILE_INFO_ID)) return FileInfo(size, buffer);
  if (SameGuid(type, EFI_FILE_SYSTEM_INFO_ID)) return FileSystemInfo(size, buffer);
  if (SameGuid(type, EFI_FILE_SYSTEM_VOLUME_LABEL_ID)) return VolumeLabel(size, buffer);
  return EFI_UNSUPPORTED;
}

EFI_STATUS FileHandle::FileInfo(UINTN* size, void* buffer) {
  // The root has no name of its own, so it is reported with an empty one.
  const WideView name = record_.is_root ? WideView() : record_.name.View();
  const UINTN needed = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* info = static_cast<EFI_FILE_INFO*>(buffer);
  // Clears the space for the name as well, which supplies the terminating NUL; the copy below
  // moves the characters only.
  std::memset(info, 0, needed);
  info->Size = needed;
  const DirectoryEntry& entry = record_.entry;
  const uint32_t cluster = volume_.Files().GetVolume().ClusterSize();
  info->FileSize = record_.Size();
  info->PhysicalSize = (record_.Size() + cluster - 1) / cluster * cluster;
  info->CreateTime = TimeOf(entry.creation_date, entry.creation_time, entry.creation_tenths);
  info->LastAccessTime = TimeOf(entry.access_date, 0);
  info->ModificationTime = TimeOf(entry.write_date, entry.write_time);
  // The root has no directory entry to take attributes from, so its directory bit is supplied
  // here.
  info->Attribute = record_.is_root ? EFI_FILE_DIRECTORY : (entry.attributes & EFI_FILE_VALID_ATTR);
  // An empty view may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!name.empty()) std::memcpy(info->FileName, name.data(), name.size() * sizeof(CHAR16));
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::FileSystemInfo(UINTN* size, void* buffer) {
  FileSystem& files = volume_.Files();
  // The label is needed to compute the size, and the free space is fetched before the size check
  // too, so a failure in either is reported even to a caller who only asks for the size.
  auto label = files.Label();
  if (!label) return label.error();
  auto free = files.FreeBytes();
  if (!free) return free.error();
  const UINTN needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + (label->size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* info = static_cast<EFI_FILE_SYSTEM_INFO*>(buffer);
  std::memset(info, 0, needed);
  info->Size = needed;
  info->ReadOnly = files.GetVolume().ReadOnly() ? TRUE : FALSE;
  info->VolumeSize = files.GetVolume().VolumeSize();
  info->FreeSpace = *free;
  // The block size given is the cluster, the unit in which space is allocated, not the sector.
  info->BlockSize = files.GetVolume().ClusterSize();
  std::memcpy(info->VolumeLabel, label->c_str(), (label->size() + 1) * sizeof(CHAR16));
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::VolumeLabel(UINTN* size, void* buffer) {
  auto label = volume_.Files().Label();
  if (!label) return label.error();
  const UINTN needed = (label->size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, label->c_str(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

// Of the file system information only the label can be set; the other fields are ignored. Both
// label forms end in SetLabel.
EFI_STATUS FileHandle::SetInfo(EFI_GUID* type, UINTN size, void* buffer) {
  if (type == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (record_.deleted) return EFI_DEVICE_ERROR;
  if (SameGuid(type, EFI_FILE_INFO_ID)) return SetFileInfo(size, buffer);
  if (SameGuid(type, EFI_FILE_SYSTEM_INFO_ID)) {
    // Requires room for at least a NUL after the fixed part, which also keeps the subtraction
    // below from wrapping around.
    if (size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
    const auto* info = static_cast<const EFI_FILE_SYSTEM_INFO*>(buffer);
    const INTN length =
        TerminatedLength(info->VolumeLabel, (size - SIZE_OF_EFI_FILE_SYSTEM_INFO) / 2);
    if (length < 0) return EFI_BAD_BUFFER_SIZE;
    return SetLabel(WideView(info->VolumeLabel, static_cast<size_t>(length)));
  }
  if (SameGuid(type, EFI_FILE_SYSTEM_VOLUME_LABEL_ID)) {
    const auto* label = static_cast<const CHAR16*>(buffer);
    // Halving drops an odd last byte; a size of 0 or 1 leaves no character to look at and is
    // refused as unterminated.
    const INTN length = TerminatedLength(label, size / 2);
    if (length < 0) return EFI_BAD_BUFFER_SIZE;
    return SetLabel(WideView(label, static_cast<size_t>(length)));
  }
  return EFI_UNSUPPORTED;
}

// The label belongs to the volume, yet the permission is that of the handle used: it must have
// been opened for writing, whichever file or directory it refers to.
EFI_STATUS FileHandle::SetLabel(WideView label) {
  if (volume_.Files().GetVolume().ReadOnly()) return EFI_WRITE_PROTECTED;
  if (!writable_) return EFI_ACCESS_DENIED;
  return StatusOf(volume_.Files().SetLabel(label));
}

// Works in three stages: it checks the buffer, finds out what differs from the record, and applies
// the differences once the permissions allow them. Passing back unchanged values with zero times
// therefore succeeds even on a read-only volume.
EFI_STATUS FileHandle::SetFileInfo(UINTN size, const void* buffer) {
  if (size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) return EFI_BAD_BUFFER_SIZE;
  const auto* info = static_cast<const EFI_FILE_INFO*>(buffer);
  // The structure carries its own size, which must fit in the buffer and hold at least an empty
  // name. The name is then searched only within that size.
  if (info->Size > size || info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const INTN name_length =
      TerminatedLength(info->FileName, static_cast<UINTN>(info->Size - SIZE_OF_EFI_FILE_INFO) / 2);
  if (name_length < 0) return EFI_BAD_BUFFER_SIZE;
  if ((info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  const WideView new_name(info->FileName, static_cast<size_t>(name_length));
  const bool is_directory = record_.IsDirectory();
  // A file cannot become a directory or the reverse, so the directory bit has to match what the
  // record is.
  if (((info->Attribute & EFI_FILE_DIRECTORY) != 0) != is_directory) return EFI_ACCESS_DENIED;
  // An exact comparison, unlike NamesEqual, so a change of case alone counts as renaming.
  const bool renaming = !record_.is_root && new_name != record_.name.View();
  const bool resizing = !is_directory && info->FileSize != record_.Size();
  const uint8_t attributes = static_cast<uint8_t>(info->Attribute & ~EFI_FILE_DIRECTORY);
  const bool changing_attributes =
      !record_.is_root &&
      attributes != (record_.entry.attributes & EFI_FILE_VALID_ATTR & ~EFI_FILE_DIRECTORY);
  // Times are not compared with the stored ones: a creation or modification date that is set
  // counts as a change. A caller who wants to keep them passes zeros.
  const bool changing_times =
      !IsUnsetTime(info->CreateTime) || !IsUnsetTime(info->ModificationTime);
  if (record_.is_root) {
    // The root has no entry: nothing of it can change but through the label.
    return EFI_SUCCESS;
  }
  if (!renaming && !resizing && !changing_attributes && !changing_times) return EFI_SUCCESS;
  FileSystem& files = volume_.Files();
  if (files.GetVolume().ReadOnly()) return EFI_WRITE_PROTECTED;
  // A handle opened for reading may change the attributes alone, as the standard allows: a
  // read-only file opens no other way, and its read-only bit must still be clearable.
  if (!writable_ && (renaming || resizing || changing_times)) return EFI_ACCESS_DENIED;
  // Applies to writable handles too, such as the one that created the file as read-only.
  if (resizing && (record_.entry.attributes & kAttributeReadOnly) != 0) return EFI_ACCESS_DENIED;
  // Resizing comes first, so when it is refused the times, attributes and name have not been
  // touched.
  if (resizing) {
    if (const auto resized = files.SetSize(record_, info->FileSize); !resized)
      return resized.error();
  }
  if (changing_times) {
    // At least one of the two times is set here, so each can stand in for the other. With only a
    // modification time given, creation and access take it as well.
    const EFI_TIME& created =
        IsUnsetTime(info->CreateTime) ? info->ModificationTime : info->CreateTime;
    const EFI_TIME& modified =
        IsUnsetTime(info->ModificationTime) ? info->CreateTime : info->ModificationTime;
    const EFI_TIME& accessed = IsUnsetTime(info->LastAccessTime) ? modified : info->LastAccessTime;
    (void)files.SetTimes(record_, TimestampOf(created), TimestampOf(accessed),
                         TimestampOf(modified));
  }
  if (changing_attributes) (void)files.SetAttributes(record_, attributes);
  if (renaming) {
    if (const auto renamed = files.Rename(record_, new_name); !renamed) return renamed.error();
  }
  return StatusOf(files.Flush(record_));
}

EFI_STATUS FileHandle::Flush() {
  if (record_.deleted) return EFI_DEVICE_ERROR;
  // A directory handle flushes the whole volume and needs no write permission, whereas a file
  // handle must be writable and flushes its own record.
  if (record_.IsDirectory()) return StatusOf(volume_.Files().GetVolume().Flush());
  if (!writable_) return EFI_ACCESS_DENIED;
  return StatusOf(volume_.Files().Flush(record_));
}

// The return value only says that the token was accepted; the outcome of the open itself is in the
// token's status.
EFI_STATUS FileHandle::OpenEx(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode,
                              UINT64 attributes, EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  // Requests complete before they return: the token is signalled at once.
  SignalToken(token, Open(new_handle, name, mode, attributes));
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::ReadEx(EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  // The token's own size field is passed on, so it holds the number of bytes read by the time the
  // event is signalled.
  SignalToken(token, Read(&token->BufferSize, token->Buffer));
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::WriteEx(EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  // As in Write, the size in the token drops to 0 when writing itself fails, but stays as it was
  // when the request is refused beforehand.
  SignalToken(token, Write(&token->BufferSize, token->Buffer));
  return EFI_SUCCESS;
}

EFI_STATUS FileHandle::FlushEx(EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  SignalToken(token, Flush());
  return EFI_SUCCESS;
}

}  // namespace fat
