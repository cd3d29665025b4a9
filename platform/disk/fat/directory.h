// Directories of a FAT volume: walking their entries with long names put together, finding a
// name, and adding, changing and removing entries. A directory is its first cluster, or 0 for
// the fixed root area of FAT12 and FAT16.
#pragma once

#include "base/wide_string.h"
#include "platform/disk/fat/volume.h"

namespace fat {

struct DirectoryItem {
  WideString name;       // the long name, or the short one as "NAME.EXT"
  DirectoryEntry entry;  // the short entry
  uint32_t index;        // of the short entry, in 32-byte slots from the directory's start
  uint32_t first_slot;   // of the first long entry, or `index` when it has none
};

uint32_t FirstClusterOf(const DirectoryEntry& entry);
void SetFirstCluster(DirectoryEntry& entry, uint32_t cluster);

// Whether a name may be given to a file: not empty, at most 255 characters, none of the
// characters FAT forbids, and not "." or "..".
bool IsValidLongName(WideView name);
// Case-insensitive comparison as FAT names compare.
bool NamesEqual(WideView first, WideView second);

class Directory {
 public:
  Directory(Volume& volume, uint32_t first_cluster)
      : volume_(volume), first_cluster_(first_cluster) {}

  uint32_t FirstCluster() const { return first_cluster_; }

  // The item at or after slot `from`, skipping free slots, "." and ".." and the volume label;
  // none at the directory's end. `next` receives the slot after the item.
  Result<bool> Read(uint32_t from, DirectoryItem& item, uint32_t& next, bool include_dots = false);
  // The item with this name, if any.
  Result<bool> Find(WideView name, DirectoryItem& item);
  // The volume label entry of a root directory, if any.
  Result<bool> FindLabel(DirectoryEntry& entry, uint32_t& index);

  // Adds `name` with the short entry `entry` (its name is chosen here). Returns the item.
  Result<DirectoryItem> Add(WideView name, const DirectoryEntry& entry);
  // Adds a raw short entry (a volume label, or "." and ".." of a new directory).
  Result<uint32_t> AddRaw(const DirectoryEntry& entry);
  Result<> Update(uint32_t index, const DirectoryEntry& entry);
  Result<> Remove(const DirectoryItem& item);
  // Whether the directory holds anything but "." and "..".
  Result<bool> IsEmpty();

 private:
  // The sector and offset of a slot; EFI_NOT_FOUND past the end of the directory.
  Result<> Locate(uint32_t slot, uint64_t& sector, uint32_t& offset);
  Result<> ReadSlot(uint32_t slot, DirectoryEntry& entry);
  Result<> WriteSlot(uint32_t slot, const void* entry);
  Result<uint32_t> FindFreeRun(uint32_t count);
  Result<> ChooseShortName(WideView name, DirectoryEntry& entry, bool& needs_long_name);
  Result<bool> ShortNameInUse(const uint8_t (&name)[11]);

  Volume& volume_;
  uint32_t first_cluster_;
  // The last cluster reached while locating a slot, so a walk front to back stays linear.
  uint32_t cursor_index_ = 0;
  uint32_t cursor_cluster_ = 0;
};

}  // namespace fat
