// A FAT file system as the file protocol needs it: files and directories by path, read, written,
// grown, shrunk, renamed across directories and deleted, with the volume's label and exact free
// space. A file open through several handles is one record here, so every handle sees the same
// size and clusters.
//
// What a closed or flushed file holds is on the disk: Flush writes the file's entry and every
// changed metadata sector, then flushes the device.
#pragma once

#include "base/allocator.h"
#include "base/vector.h"
#include "platform/disk/fat/directory.h"

namespace fat {

// The time stamps that new and changed entries get.
struct Timestamp {
  uint16_t date;  // FAT format: years since 1980 in bits 15-9, month 8-5, day 4-0
  uint16_t time;  // hours in bits 15-11, minutes 10-5, two-second units 4-0
  uint8_t tenths;
};

class Clock {
 public:
  virtual Timestamp Now() = 0;

 protected:
  ~Clock() = default;
};

struct FileRecord {
  // Where the file's short entry lies: the directory's first cluster (0 for the fixed root
  // area) and the slot. The root directory itself has no entry.
  bool is_root = false;
  uint32_t parent_cluster = 0;
  uint32_t entry_index = 0;
  uint32_t first_slot = 0;
  DirectoryEntry entry = {};
  WideString name;  // as found, long name if it has one; empty for the root
  bool entry_dirty = false;
  bool deleted = false;
  uint32_t open_count = 0;
  // The last cluster reached, so reading or writing front to back walks the chain once.
  uint32_t cursor_index = 0;
  uint32_t cursor_cluster = 0;

  bool IsDirectory() const { return is_root || (entry.attributes & kAttributeDirectory) != 0; }
  uint32_t FirstCluster() const;
  uint64_t Size() const { return IsDirectory() ? 0 : entry.file_size; }
};

class FileSystem {
 public:
  static Result<Owned<FileSystem>> Mount(disk::BlockDevice& device, Clock& clock);
  FileSystem(Volume volume, Clock& clock) : volume_(static_cast<Volume&&>(volume)), clock_(clock) {}

  Volume& GetVolume() { return volume_; }

  // The root directory, opened once more.
  Result<FileRecord*> OpenRoot();
  // Opens `path` ("\" separated; absolute when it starts with "\", else from `from`, which must
  // be a directory). With `create`, a missing last component is created as a file, or as a
  // directory when `directory`, with `attributes`. EFI_NOT_FOUND when it does not exist.
  Result<FileRecord*> Open(FileRecord& from, WideView path, bool create, bool directory,
                           uint8_t attributes);
  // One handle fewer; writes the entry when the last one goes.
  Result<> Close(FileRecord& record);

  // Bytes read; fewer than asked at the end of the file.
  Result<size_t> Read(FileRecord& record, uint64_t position, MutableByteView bytes);
  // Writes all of `bytes` or nothing: EFI_VOLUME_FULL when the clusters cannot be had.
  Result<> Write(FileRecord& record, uint64_t position, ByteView bytes);
  // Grows with zeros or shrinks, freeing what lies beyond.
  Result<> SetSize(FileRecord& record, uint64_t size);
  // The next entry of a directory at `cursor`; false at its end.
  Result<bool> ReadDirectory(FileRecord& directory, uint32_t& cursor, DirectoryItem& item);

  // Removes the file (a directory only when empty: EFI_ACCESS_DENIED otherwise).
  Result<> Delete(FileRecord& record);
  // Gives the file another name, which may also name another directory ("\dir\new" or a path
  // relative to the file's directory). EFI_ACCESS_DENIED when the name is taken.
  Result<> Rename(FileRecord& record, WideView new_path);
  Result<> SetAttributes(FileRecord& record, uint8_t attributes);
  Result<> SetTimes(FileRecord& record, const Timestamp& created, const Timestamp& accessed,
                    const Timestamp& modified);
  // The file's entry and all changed metadata onto the disk.
  Result<> Flush(FileRecord& record);
  Result<> FlushAll();

  Result<WideString> Label();
  Result<> SetLabel(WideView label);
  Result<uint64_t> FreeBytes() { return volume_.FreeBytes(); }

 private:
  Result<FileRecord*> RecordFor(bool is_root, uint32_t parent, const DirectoryItem* item);
  Result<uint32_t> ParentOfDirectory(uint32_t cluster);
  Result<bool> FindEntryOfDirectory(uint32_t cluster, uint32_t& parent, DirectoryItem& item);
  Result<uint32_t> ClusterAt(FileRecord& record, uint32_t index);
  Result<> EnsureClusters(FileRecord& record, uint64_t size);
  Result<> TransferRun(FileRecord& record, uint64_t position, MutableByteView read_into,
                       ByteView write_from);
  Result<> WriteEntry(FileRecord& record);
  Result<> CreateDirectoryContents(uint32_t cluster, uint32_t parent);
  Result<bool> IsInside(uint32_t directory, uint32_t ancestor);

  Volume volume_;
  Clock& clock_;
  Vector<Owned<FileRecord>> records_;
};

}  // namespace fat
