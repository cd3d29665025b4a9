/*
 * Turns paths, byte positions and attribute changes into work on directory entries and cluster
 * chains. Open resolves a path component by component, and RecordFor keeps one shared, counted
 * FileRecord for each open entry until Close drops the last use. Data moves through ClusterAt and
 * TransferRun, which follow the chain with the record's cursor; growing first takes clusters in
 * EnsureClusters. New sizes, first clusters, times and attributes wait in the record with
 * `entry_dirty` set until WriteEntry stores them, so a volume flush has to come after it.
 */
#include "platform/disk/fat/file_system.h"

#include <cstring>

namespace fat {
namespace {

constexpr CHAR16 kSeparator = u'\\';
// The entry's size field has 32 bits, so this is the largest size it can hold.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFF;
constexpr size_t kLabelLength = 11;
constexpr uint32_t kDotDotSlot = 1;
constexpr size_t kZeroChunk = 4096;

// The next component of a path at `at`, moving `at` past it and its separators.
WideView NextComponent(WideView path, size_t& at) {
  while (at < path.size() && path[at] == kSeparator) ++at;
  // Separators before the name are skipped and the one after it is left. For "\a\\b" the calls
  // give "a" with `at` 2, "b" with `at` 5, then an empty view, which ends the loop in Open.
  const size_t start = at;
  while (at < path.size() && path[at] != kSeparator) ++at;
  return path.substr(start, at - start);
}

// Trailing separators do not count as a further component, so in "dir\new\" the name "new" is
// still the last one and may be created.
bool IsLastComponent(WideView path, size_t at) {
  while (at < path.size() && path[at] == kSeparator) ++at;
  return at == path.size();
}

DirectoryEntry DotEntry(const char* name, uint32_t cluster, const Timestamp& now) {
  DirectoryEntry entry{};
  // Names in an entry are padded with spaces and have no terminator, so just the one or two dots
  // are copied over the padding.
  std::memset(entry.name, ' ', sizeof(entry.name));
  std::memcpy(entry.name, name, name[1] == '.' ? 2 : 1);
  entry.attributes = kAttributeDirectory;
  entry.creation_date = entry.write_date = entry.access_date = now.date;
  entry.creation_time = entry.write_time = now.time;
  SetFirstCluster(entry, cluster);
  return entry;
}

}  // namespace

uint32_t FileRecord::FirstCluster() const { return FirstClusterOf(entry); }

Result<Owned<FileSystem>> FileSystem::Mount(disk::BlockDevice& device, Clock& clock) {
  Volume volume = TRY(Volume::Mount(device));
  return Owned<FileSystem>::Make(static_cast<Volume&&>(volume), clock);
}

// An entry is known by its directory's first cluster and its slot, so different paths to one file
// meet in the same record. `item` is not read for the root and may be null there.
Result<FileRecord*> FileSystem::RecordFor(bool is_root, uint32_t parent,
                                          const DirectoryItem* item) {
  for (Owned<FileRecord>& record : records_) {
    // A deleted record stays in the list while handles hold it, but its slot may already belong to
    // a new file, which must not be given the dead record.
    if (record->deleted) continue;
    if ((is_root && record->is_root) ||
        (!is_root && !record->is_root && record->parent_cluster == parent &&
         record->entry_index == item->index)) {
      // The record's own entry is kept and `item` ignored, because the record may hold changes
      // that are not on the disk yet.
      ++record->open_count;
      return record.get();
    }
  }
  auto record = TRY(Owned<FileRecord>::Make());
  record->is_root = is_root;
  if (!is_root) {
    record->parent_cluster = parent;
    record->entry_index = item->index;
    record->first_slot = item->first_slot;
    record->entry = item->entry;
    record->name = TRY(WideString::From(item->name));
  }
  record->open_count = 1;
  // Taken before the move below empties `record`. The list holds owning pointers, so the address
  // handed out stays good when the list grows.
  FileRecord* opened = record.get();
  TRY(records_.Append(static_cast<Owned<FileRecord>&&>(record)));
  return opened;
}

Result<FileRecord*> FileSystem::OpenRoot() { return RecordFor(true, 0, nullptr); }

Result<uint32_t> FileSystem::ParentOfDirectory(uint32_t cluster) {
  Directory directory(volume_, cluster);
  DirectoryItem item;
  uint32_t next;
  // ".." is the second entry of every directory but the root.
  if (!TRY(directory.Read(kDotDotSlot, item, next, true)) || item.index != kDotDotSlot ||
      item.entry.name[0] != '.' || item.entry.name[1] != '.') {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const uint32_t parent = FirstClusterOf(item.entry);
  // Directories below the root store 0 in "..", so 0 is turned into the root's real cluster. On a
  // volume whose root starts at cluster 2, the caller gets 2 and can compare it with
  // RootCluster().
  return parent == 0 ? volume_.RootCluster() : parent;
}

// A directory's own clusters do not hold its name, so its entry is found by going to the parent
// and looking for the directory entry that starts at the same cluster.
Result<bool> FileSystem::FindEntryOfDirectory(uint32_t cluster, uint32_t& parent,
                                              DirectoryItem& item) {
  parent = TRY(ParentOfDirectory(cluster));
  Directory directory(volume_, parent);
  uint32_t slot = 0;
  while (TRY(directory.Read(slot, item, slot))) {
    if ((item.entry.attributes & kAttributeDirectory) != 0 &&
        FirstClusterOf(item.entry) == cluster) {
      return true;
    }
  }
  return false;
}

// The order matters: "." takes slot 0 and ".." slot 1, which is where ParentOfDirectory looks.
Result<> FileSystem::CreateDirectoryContents(uint32_t cluster, uint32_t parent) {
  Directory directory(volume_, cluster);
  const Timestamp now = clock_.Now();
  TRY(directory.AddRaw(DotEntry(".", cluster, now)));
  // ".." of a directory in the root names cluster 0, as the FAT specification asks.
  TRY(directory.AddRaw(DotEntry("..", parent == volume_.RootCluster() ? 0 : parent, now)));
  return {};
}

// When the name already exists it is opened as it is, and `create`, `directory` and `attributes`
// have no effect.
Result<FileRecord*> FileSystem::Open(FileRecord& from, WideView path, bool create, bool directory,
                                     uint8_t attributes) {
  const uint32_t root = volume_.RootCluster();
  // `current` is the first cluster of the directory searched next.
  uint32_t current =
      (!path.empty() && path[0] == kSeparator) || from.is_root ? root : from.FirstCluster();
  // A plain file can be the starting point only for an absolute path, which does not use it.
  if (!from.is_root && !from.IsDirectory() && !(path.size() > 0 && path[0] == kSeparator)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // True while the last component named an entry that has not been entered. After the loop it
  // tells a path that ended on a named entry from one that ended on a directory reached by "." or
  // "..".
  bool have_item = false;
  uint32_t item_parent = 0;
  DirectoryItem item;
  for (size_t at = 0;;) {
    const WideView component = NextComponent(path, at);
    if (component.empty()) break;
    const bool last = IsLastComponent(path, at);
    if (have_item) {
      // Only directories have components below them.
      if ((item.entry.attributes & kAttributeDirectory) == 0) return Failure(EFI_NOT_FOUND);
      current = FirstClusterOf(item.entry);
      if (current == 0) current = root;
      have_item = false;
    }
    // Tested after the step into the previous item, so "file\." fails with EFI_NOT_FOUND and does
    // not open the file.
    if (component == u".") continue;
    if (component == u"..") {
      // ".." in the root stays in the root.
      if (current != root) current = TRY(ParentOfDirectory(current));
      continue;
    }
    Directory here(volume_, current);
    if (TRY(here.Find(component, item))) {
      have_item = true;
      item_parent = current;
      continue;
    }
    if (!last || !create) return Failure(EFI_NOT_FOUND);
    if (volume_.ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
    if (!IsValidLongName(component)) return Failure(EFI_INVALID_PARAMETER);
    const Timestamp now = clock_.Now();
    // A new file starts with size 0 and no cluster; EnsureClusters gives it the first one when
    // data is written.
    DirectoryEntry entry{};
    entry.attributes = directory ? static_cast<uint8_t>(attributes | kAttributeDirectory)
                                 : static_cast<uint8_t>(attributes | kAttributeArchive);
    entry.creation_date = entry.write_date = entry.access_date = now.date;
    entry.creation_time = entry.write_time = now.time;
    entry.creation_tenths = now.tenths;
    uint32_t cluster = 0;
    if (directory) {
      // The directory's cluster is filled before its entry is added, so no entry ever names a
      // directory without "." and "..". If either step fails, the cluster is given back.
      cluster = TRY(volume_.Allocate(0, true));
      SetFirstCluster(entry, cluster);
      auto contents = CreateDirectoryContents(cluster, current);
      if (!contents.has_value()) {
        (void)volume_.FreeChain(cluster);
        return Failure(contents.error());
      }
    }
    auto added = here.Add(component, entry);
    if (!added.has_value()) {
      if (cluster != 0) (void)volume_.FreeChain(cluster);
      return Failure(added.error());
    }
    item = static_cast<DirectoryItem&&>(*added);
    have_item = true;
    item_parent = current;
    break;
  }
  if (have_item) return RecordFor(false, item_parent, &item);
  // Here the path was empty or ended in "." or "..", so there is a directory cluster but no entry.
  // The root has none; for others it is looked up in the parent.
  if (current == root) return OpenRoot();
  uint32_t parent = 0;
  if (!TRY(FindEntryOfDirectory(current, parent, item))) return Failure(EFI_VOLUME_CORRUPTED);
  return RecordFor(false, parent, &item);
}

Result<> FileSystem::WriteEntry(FileRecord& record) {
  // A deleted record must not be written, since its slot may have been reused. The dirty flag
  // falls after Update succeeds, so a failed write is tried again at the next flush.
  if (record.is_root || record.deleted || !record.entry_dirty) return {};
  Directory directory(volume_, record.parent_cluster);
  TRY(directory.Update(record.entry_index, record.entry));
  record.entry_dirty = false;
  return {};
}

Result<> FileSystem::Close(FileRecord& record) {
  // Closing flushes: what was written reaches the disk, directory entry included.
  auto written = WriteEntry(record);
  if (written) written = volume_.Flush();
  // The count falls even when writing failed, and at zero the record is destroyed, so the caller
  // must not touch `record` afterwards, whatever the result.
  if (--record.open_count == 0) {
    for (size_t i = 0; i < records_.size(); ++i) {
      if (records_[i].get() == &record) {
        records_.Erase(i);
        break;
      }
    }
  }
  return written;
}

// The chain can be followed forwards only. With the cursor at index 5, index 7 takes two steps,
// while index 3 starts again from the first cluster and takes three.
Result<uint32_t> FileSystem::ClusterAt(FileRecord& record, uint32_t index) {
  if (record.cursor_cluster == 0 || record.cursor_index > index) {
    record.cursor_cluster = record.is_root ? volume_.RootCluster() : record.FirstCluster();
    record.cursor_index = 0;
    if (!volume_.IsValidCluster(record.cursor_cluster)) return Failure(EFI_VOLUME_CORRUPTED);
  }
  while (record.cursor_index < index) {
    const uint32_t next = TRY(volume_.Next(record.cursor_cluster));
    // Callers ask for clusters that the file's size or EnsureClusters vouches for, so an earlier
    // end means a damaged chain.
    if (next == kEndOfChain) return Failure(EFI_VOLUME_CORRUPTED);
    record.cursor_cluster = next;
    ++record.cursor_index;
  }
  return record.cursor_cluster;
}

// Makes the chain long enough for `size` bytes and never shortens it; the file size is left to the
// caller. With 4096-byte clusters, 4096 bytes need (4096 + 4095) / 4096 = 1 cluster, 4097 need 2,
// and 0 need none.
Result<> FileSystem::EnsureClusters(FileRecord& record, uint64_t size) {
  const uint32_t cluster_size = volume_.ClusterSize();
  const uint64_t needed = (size + cluster_size - 1) / cluster_size;
  uint64_t have = 0;
  uint32_t last = record.FirstCluster();
  if (last != 0) {
    have = 1;
    for (uint32_t next; (next = TRY(volume_.Next(last))) != kEndOfChain; ++have) {
      // A chain longer than the volume has clusters must loop, and this ends the walk.
      if (have > volume_.ClusterCount()) return Failure(EFI_VOLUME_CORRUPTED);
      last = next;
    }
  }
  if (have >= needed) return {};
  const uint32_t original_last = last;
  for (uint64_t count = have; count < needed; ++count) {
    auto cluster = volume_.Allocate(last, false);
    if (!cluster.has_value()) {
      // Give back what this call took, so a failed write leaves the file as it was.
      if (original_last == 0) {
        if (record.FirstCluster() != 0) (void)volume_.FreeChain(record.FirstCluster());
        SetFirstCluster(record.entry, 0);
      } else {
        (void)volume_.Truncate(original_last);
      }
      // The cursor may point at a cluster just given back, so the next access starts from the
      // front.
      record.cursor_cluster = 0;
      return Failure(cluster.error());
    }
    // With no chain yet, the first cluster taken becomes the file's start and has to reach the
    // directory entry.
    if (last == 0) {
      SetFirstCluster(record.entry, *cluster);
      record.entry_dirty = true;
    }
    last = *cluster;
  }
  return {};
}

// An empty `read_into` selects writing. The range is not checked against the file size, so callers
// clip it or provide the clusters first.
Result<> FileSystem::TransferRun(FileRecord& record, uint64_t position, MutableByteView read_into,
                                 ByteView write_from) {
  const bool writing = read_into.empty();
  const size_t total = writing ? write_from.size() : read_into.size();
  const uint32_t cluster_size = volume_.ClusterSize();
  const uint32_t sector_size = volume_.BytesPerSector();
  Buffer sector_buffer;
  for (size_t done = 0; done < total;) {
    const uint64_t at = position + done;
    const uint32_t index = static_cast<uint32_t>(at / cluster_size);
    const uint32_t within = static_cast<uint32_t>(at % cluster_size);
    // Remembered here because the cursor moves on to the last cluster of the run below.
    const uint32_t first = TRY(ClusterAt(record, index));
    // Consecutive clusters go to the device as one transfer.
    uint64_t run_bytes = cluster_size - within;
    // With 4096-byte clusters, 10000 bytes from position 5000 start 904 bytes into cluster index
    // 1. That leaves 3192 bytes there, and two adjoining clusters raise the run to 7288, then
    // 11384, which covers the request.
    while (run_bytes < total - done) {
      const uint32_t next = TRY(volume_.Next(record.cursor_cluster));
      if (next != record.cursor_cluster + 1) break;
      record.cursor_cluster = next;
      ++record.cursor_index;
      run_bytes += cluster_size;
    }
    const size_t count = static_cast<size_t>(run_bytes < total - done ? run_bytes : total - done);
    // Continuing that example with 512-byte sectors: 904 is sector 1, offset 392. A piece of 120
    // bytes reaches the sector boundary, 9728 bytes go as 19 whole sectors, and a last piece of
    // 152 remains.
    uint64_t sector = volume_.SectorOfCluster(first) + within / sector_size;
    size_t offset = within % sector_size;
    for (size_t moved = 0; moved < count;) {
      const size_t left = count - moved;
      if (offset == 0 && left >= sector_size) {
        const size_t whole = left - left % sector_size;
        if (writing) {
          TRY(volume_.WriteSectors(sector, write_from.subspan(done + moved, whole)));
        } else {
          TRY(volume_.ReadSectors(sector, read_into.subspan(done + moved, whole)));
        }
        moved += whole;
        sector += whole / sector_size;
        continue;
      }
      // A piece of one sector: read it whole, change the piece, write it back.
      if (sector_buffer.empty()) sector_buffer = TRY(Buffer::Allocate(sector_size));
      const size_t piece = left < sector_size - offset ? left : sector_size - offset;
      // Needed for writing too, because the sector's other bytes go back to the disk with the
      // changed piece.
      TRY(volume_.ReadSectors(sector, sector_buffer.MutableView()));
      if (writing) {
        std::memcpy(sector_buffer.data() + offset, write_from.data() + done + moved, piece);
        TRY(volume_.WriteSectors(sector, sector_buffer.View()));
      } else {
        std::memcpy(read_into.data() + done + moved, sector_buffer.data() + offset, piece);
      }
      moved += piece;
      offset = 0;
      ++sector;
    }
    done += count;
  }
  return {};
}

Result<size_t> FileSystem::Read(FileRecord& record, uint64_t position, MutableByteView bytes) {
  if (record.deleted) return Failure(EFI_DEVICE_ERROR);
  if (record.IsDirectory()) return Failure(EFI_UNSUPPORTED);
  const uint64_t size = record.Size();
  // Reading at or past the end succeeds with zero bytes. The check also keeps `size - position`
  // below from wrapping.
  if (position >= size || bytes.empty()) return size_t{0};
  const size_t count =
      static_cast<size_t>(size - position < bytes.size() ? size - position : bytes.size());
  TRY(TransferRun(record, position, bytes.first(count), {}));
  return count;
}

Result<> FileSystem::Write(FileRecord& record, uint64_t position, ByteView bytes) {
  if (record.deleted) return Failure(EFI_DEVICE_ERROR);
  if (record.IsDirectory()) return Failure(EFI_UNSUPPORTED);
  if (volume_.ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  if (bytes.empty()) return {};
  // Compared by subtraction, so a huge position cannot wrap the sum; `end` below then fits the
  // 32-bit size field.
  if (position > kMaxFileSize || bytes.size() > kMaxFileSize - position) {
    return Failure(EFI_VOLUME_FULL);
  }
  const uint64_t old_size = record.Size();
  const uint64_t end = position + bytes.size();
  // Clusters come before any data, so a full volume is noticed while the old contents are
  // untouched.
  TRY(EnsureClusters(record, end > old_size ? end : old_size));
  // Writing past the end fills the gap, or old cluster contents would show up in the file. From
  // size 100 to position 5000, that is 4900 zeros in pieces of 4096 and 804.
  if (position > old_size) {
    uint8_t zeros[kZeroChunk] = {};
    for (uint64_t at = old_size; at < position;) {
      const size_t piece =
          position - at < kZeroChunk ? static_cast<size_t>(position - at) : kZeroChunk;
      TRY(TransferRun(record, at, {}, ByteView(zeros, piece)));
      at += piece;
    }
  }
  TRY(TransferRun(record, position, {}, bytes));
  // Set after the data is written, so a failed transfer leaves the old size. Overwriting inside
  // the file does not change it.
  if (end > old_size) record.entry.file_size = static_cast<uint32_t>(end);
  const Timestamp now = clock_.Now();
  record.entry.write_date = record.entry.access_date = now.date;
  record.entry.write_time = now.time;
  record.entry.attributes |= kAttributeArchive;
  record.entry_dirty = true;
  return {};
}

Result<> FileSystem::SetSize(FileRecord& record, uint64_t size) {
  if (record.deleted) return Failure(EFI_DEVICE_ERROR);
  if (record.IsDirectory()) return Failure(EFI_UNSUPPORTED);
  if (volume_.ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  if (size > kMaxFileSize) return Failure(EFI_VOLUME_FULL);
  const uint64_t old_size = record.Size();
  if (size == old_size) return {};
  if (size > old_size) {
    TRY(EnsureClusters(record, size));
    uint8_t zeros[kZeroChunk] = {};
    for (uint64_t at = old_size; at < size;) {
      const size_t piece = size - at < kZeroChunk ? static_cast<size_t>(size - at) : kZeroChunk;
      TRY(TransferRun(record, at, {}, ByteView(zeros, piece)));
      at += piece;
    }
  } else if (size == 0) {
    if (record.FirstCluster() != 0) TRY(volume_.FreeChain(record.FirstCluster()));
    // An empty file has no chain, and its entry must not go on naming clusters that are free.
    SetFirstCluster(record.entry, 0);
  } else {
    // The index of the last cluster to keep. With 4096-byte clusters, a size of 4096 gives 4095 /
    // 4096 = 0 and 4097 gives 1; size 0 is handled above, as `size - 1` would wrap.
    const uint32_t last_index = static_cast<uint32_t>((size - 1) / volume_.ClusterSize());
    const uint32_t last_cluster = TRY(ClusterAt(record, last_index));
    TRY(volume_.Truncate(last_cluster));
  }
  // The cursor may lie in the part that was cut off, so it is dropped.
  record.cursor_cluster = 0;
  record.entry.file_size = static_cast<uint32_t>(size);
  const Timestamp now = clock_.Now();
  record.entry.write_date = now.date;
  record.entry.write_time = now.time;
  record.entry_dirty = true;
  return {};
}

Result<bool> FileSystem::ReadDirectory(FileRecord& directory, uint32_t& cursor,
                                       DirectoryItem& item) {
  if (!directory.IsDirectory()) return Failure(EFI_INVALID_PARAMETER);
  Directory entries(volume_, directory.is_root ? volume_.RootCluster() : directory.FirstCluster());
  // `cursor` is both the slot to start from and the place for the next one. The caller keeps it,
  // so several listings of one directory can run side by side.
  return entries.Read(cursor, item, cursor, !directory.is_root);
}

Result<> FileSystem::Delete(FileRecord& record) {
  if (record.is_root) return Failure(EFI_ACCESS_DENIED);
  // Another handle may have deleted the file already; doing it again succeeds.
  if (record.deleted) return {};
  if (volume_.ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  if (record.IsDirectory() && !TRY(Directory(volume_, record.FirstCluster()).IsEmpty())) {
    return Failure(EFI_ACCESS_DENIED);
  }
  DirectoryItem item;
  item.entry = record.entry;
  item.index = record.entry_index;
  item.first_slot = record.first_slot;
  // The entry goes before the chain is freed. If freeing fails, clusters are left unused, but no
  // entry names clusters that another file could be given.
  TRY(Directory(volume_, record.parent_cluster).Remove(item));
  if (record.FirstCluster() != 0) TRY(volume_.FreeChain(record.FirstCluster()));
  // The record stays listed until its last Close; until then Read, Write and SetSize fail with
  // EFI_DEVICE_ERROR.
  record.deleted = true;
  return volume_.Flush();
}

// Climbs through ".." until it meets `ancestor` or the root; a directory counts as inside itself.
// The step limit stops a damaged tree whose parents form a ring.
Result<bool> FileSystem::IsInside(uint32_t directory, uint32_t ancestor) {
  const uint32_t root = volume_.RootCluster();
  for (uint32_t steps = 0; directory != root; ++steps) {
    if (directory == ancestor) return true;
    if (steps > volume_.ClusterCount()) return Failure(EFI_VOLUME_CORRUPTED);
    directory = TRY(ParentOfDirectory(directory));
  }
  return ancestor == root;
}

Result<> FileSystem::Rename(FileRecord& record, WideView new_path) {
  if (record.is_root || record.deleted) return Failure(EFI_ACCESS_DENIED);
  if (volume_.ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  // Split into the directory part and the new name.
  size_t name_start = new_path.size();
  while (name_start > 0 && new_path[name_start - 1] != kSeparator) --name_start;
  // For "\dir\new", `name_start` is 5: the name is "new" and the directory part "\dir\". A path
  // ending in a separator leaves an empty name.
  const WideView name = new_path.substr(name_start);
  if (!IsValidLongName(name)) return Failure(EFI_INVALID_PARAMETER);
  uint32_t target = record.parent_cluster == 0 ? volume_.RootCluster() : record.parent_cluster;
  if (name_start > 0) {
    // Stand-alone records that are not in `records_`. Open reads just their kind and first
    // cluster, so they need no entry and are never closed.
    FileRecord root_record;
    root_record.is_root = true;
    // A record that stands for the file's own directory, to resolve a relative new name from.
    FileRecord from;
    FileRecord* origin = &root_record;
    if (new_path[0] != kSeparator) {
      from.is_root = target == volume_.RootCluster();
      from.entry.attributes = kAttributeDirectory;
      SetFirstCluster(from.entry, target);
      origin = &from;
    }
    FileRecord* directory = TRY(Open(*origin, new_path.substr(0, name_start), false, false, 0));
    const bool is_directory = directory->IsDirectory();
    // Read before Close, which may destroy the directory's record.
    target = directory->is_root ? volume_.RootCluster() : directory->FirstCluster();
    TRY(Close(*directory));
    if (!is_directory) return Failure(EFI_INVALID_PARAMETER);
  }
  // Moving a directory into itself or below itself would cut it off from the root.
  if (record.IsDirectory() && TRY(IsInside(target, record.FirstCluster()))) {
    return Failure(EFI_ACCESS_DENIED);
  }
  const uint32_t target_key =
      target == volume_.RootCluster() && volume_.RootCluster() == 0 ? 0 : target;
  Directory destination(volume_, target_key);
  DirectoryItem existing;
  // Finding the file's own entry is not a clash, so renaming it to a name that matches its present
  // one is allowed.
  if (TRY(destination.Find(name, existing)) &&
      !(target_key == record.parent_cluster && existing.index == record.entry_index)) {
    return Failure(EFI_ACCESS_DENIED);
  }
  // The new entry is in place before the old one goes, so a cut-off rename loses nothing.
  TRY(WriteEntry(record));
  DirectoryItem old_item;
  old_item.entry = record.entry;
  old_item.index = record.entry_index;
  old_item.first_slot = record.first_slot;
  DirectoryItem added = TRY(destination.Add(name, record.entry));
  TRY(Directory(volume_, record.parent_cluster).Remove(old_item));
  // A moved directory must point back at its new parent, or ".." and IsInside would follow the old
  // one. A rename within the same directory leaves it alone.
  if (record.IsDirectory() && target_key != record.parent_cluster) {
    Directory moved(volume_, record.FirstCluster());
    DirectoryItem dot_dot;
    uint32_t next;
    if (TRY(moved.Read(kDotDotSlot, dot_dot, next, true)) && dot_dot.index == kDotDotSlot) {
      SetFirstCluster(dot_dot.entry, target == volume_.RootCluster() ? 0 : target);
      TRY(moved.Update(kDotDotSlot, dot_dot.entry));
    }
  }
  // The record takes on its new place, so open handles go on working and RecordFor finds it there.
  // Open files inside a moved directory need no change, as its first cluster stays the same.
  record.parent_cluster = target_key;
  record.entry_index = added.index;
  record.first_slot = added.first_slot;
  record.entry = added.entry;
  record.name = static_cast<WideString&&>(added.name);
  return volume_.Flush();
}

Result<> FileSystem::SetAttributes(FileRecord& record, uint8_t attributes) {
  if (record.is_root) return {};
  constexpr uint8_t kSettable =
      kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive;
  // Other bits keep their value, so a file cannot be made a directory or the reverse. A directory
  // with 0x10 given 0x21 becomes 0x31.
  record.entry.attributes =
      static_cast<uint8_t>((record.entry.attributes & ~kSettable) | (attributes & kSettable));
  record.entry_dirty = true;
  return {};
}

Result<> FileSystem::SetTimes(FileRecord& record, const Timestamp& created,
                              const Timestamp& accessed, const Timestamp& modified) {
  if (record.is_root) return {};
  record.entry.creation_date = created.date;
  record.entry.creation_time = created.time;
  record.entry.creation_tenths = created.tenths;
  record.entry.access_date = accessed.date;
  record.entry.write_date = modified.date;
  record.entry.write_time = modified.time;
  record.entry_dirty = true;
  return {};
}

Result<> FileSystem::Flush(FileRecord& record) {
  TRY(WriteEntry(record));
  return volume_.Flush();
}

Result<> FileSystem::FlushAll() {
  // Records without changes cost nothing here, and one volume flush serves them all. The first
  // failure ends the loop before that flush.
  for (Owned<FileRecord>& record : records_) TRY(WriteEntry(*record));
  return volume_.Flush();
}

// A label entry in the root directory wins over the one in the boot sector. "NO NAME" there means
// no label and gives an empty text.
Result<WideString> FileSystem::Label() {
  Directory root(volume_, volume_.RootCluster());
  DirectoryEntry entry;
  uint32_t index;
  uint8_t label[kLabelLength];
  if (TRY(root.FindLabel(entry, index))) {
    std::memcpy(label, entry.name, kLabelLength);
  } else {
    TRY(volume_.ReadBootLabel(label));
    if (std::memcmp(label, "NO NAME    ", kLabelLength) == 0) std::memset(label, ' ', kLabelLength);
  }
  size_t length = kLabelLength;
  while (length > 0 && label[length - 1] == ' ') --length;
  WideString text;
  for (size_t i = 0; i < length; ++i) TRY(text.Append(static_cast<CHAR16>(label[i])));
  return text;
}

Result<> FileSystem::SetLabel(WideView text) {
  if (volume_.ReadOnly()) return Failure(EFI_WRITE_PROTECTED);
  if (text.size() > kLabelLength) return Failure(EFI_INVALID_PARAMETER);
  // The whole label is checked and built before anything is written, so a bad character changes
  // nothing. "Data 1" becomes "DATA 1" and five spaces.
  uint8_t label[kLabelLength];
  std::memset(label, ' ', kLabelLength);
  for (size_t i = 0; i < text.size(); ++i) {
    CHAR16 c = text[i];
    if (c >= u'a' && c <= u'z') c -= u'a' - u'A';
    // Each character must be printable ASCII to fit one byte. Space is let through ahead of the
    // name check, and the dot is refused whatever that check says.
    if (c < 0x20 || c > 0x7E || (c != u' ' && !IsValidLongName(WideView(&c, 1))) || c == u'.') {
      return Failure(EFI_INVALID_PARAMETER);
    }
    label[i] = static_cast<uint8_t>(c);
  }
  Directory root(volume_, volume_.RootCluster());
  DirectoryEntry entry;
  uint32_t index;
  if (TRY(root.FindLabel(entry, index))) {
    std::memcpy(entry.name, label, kLabelLength);
    TRY(root.Update(index, entry));
  } else {
    entry = {};
    std::memcpy(entry.name, label, kLabelLength);
    entry.attributes = kAttributeVolumeId;
    const Timestamp now = clock_.Now();
    entry.write_date = now.date;
    entry.write_time = now.time;
    TRY(root.AddRaw(entry));
  }
  // The boot sector's copy is kept in step with the root entry, since Label falls back to it when
  // there is no entry.
  TRY(volume_.WriteBootLabel(label));
  return volume_.Flush();
}

}  // namespace fat
