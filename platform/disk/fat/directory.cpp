/*
 * Treats one FAT directory as a flat array of 32-byte slots, whether it lies in the fixed root
 * area or in a cluster chain. Slot reads and writes go through Locate, which turns a slot number
 * into a sector and offset and keeps a cursor in the chain. Reading gathers long-name pieces until
 * a short entry confirms them by checksum. Adding works the other way: it settles the short name,
 * finds a run of free slots and writes the pieces ahead of the short entry. Slot numbers returned
 * by one call feed later updates and removals, so they hold only while the entries stay in place.
 */
#include "platform/disk/fat/directory.h"

#include <cstring>

namespace fat {
namespace {

constexpr uint32_t kMaxDirectorySlots = 65536;  // 2 MB of entries, the most FAT allows
constexpr size_t kShortBaseLength = 8;
constexpr size_t kShortExtensionLength = 3;
// Six digits at most, so that "~" and the tail still leave one character of the basis: 8 - 1 - 6 =
// 1.
constexpr uint32_t kMaxNumericTail = 999999;

constexpr CHAR16 kForbiddenInLongNames[] = u"\"*/:<>?\\|";
// Narrower than what long names accept: characters such as '+', ',' or '[' pass IsValidLongName
// but are missing here, so a name with one of them needs long entries.
constexpr CHAR16 kAllowedInShortNamesBesideAlphanumerics[] = u"$%'-_@~`!(){}^#&";

// Folds ASCII and Latin-1 letters only; other characters come back unchanged and so compare
// exactly. 0xF7 is the division sign, which sits among the lower-case letters but has no upper
// case, and 0xFF has its capital outside Latin-1, at U+0178.
CHAR16 UpperCase(CHAR16 c) {
  if (c >= u'a' && c <= u'z') return c - (u'a' - u'A');
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  return c;
}

bool Contains(const CHAR16* set, CHAR16 c) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}

// Expects a character already put through UpperCase: lower-case letters are refused here.
bool IsShortNameCharacter(CHAR16 c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         Contains(kAllowedInShortNamesBesideAlphanumerics, c);
}

// The short name as text: "NAME.EXT", honouring the lower-case flags.
Result<WideString> ShortNameText(const DirectoryEntry& entry) {
  WideString text;
  // Appends one space-padded part of the name. Only the padding at the end is dropped, so a space
  // inside the part stays.
  auto append_part = [&](size_t first, size_t length, bool lower) -> Result<> {
    size_t end = first + length;
    while (end > first && entry.name[end - 1] == ' ') --end;
    for (size_t i = first; i < end; ++i) {
      uint8_t byte = entry.name[i];
      // A name whose first byte equals the free mark is stored with a substitute, or the entry
      // would look deleted. The real byte is put back here, and only at position 0 of the whole
      // name.
      if (i == 0 && byte == kKanjiLeadByteStandIn) byte = kEntryFree;
      CHAR16 c = byte;
      if (lower && c >= u'A' && c <= u'Z') c += u'a' - u'A';
      TRY(text.Append(c));
    }
    return {};
  };
  TRY(append_part(0, kShortBaseLength, (entry.case_flags & kLowerCaseBase) != 0));
  // The dot is not stored. It is added only when there is an extension, so "README" does not turn
  // into "README.".
  if (entry.name[kShortBaseLength] != ' ') {
    TRY(text.Append(u'.'));
    TRY(append_part(kShortBaseLength, kShortExtensionLength,
                    (entry.case_flags & kLowerCaseExtension) != 0));
  }
  return text;
}

// Matches "." and ".." by their padding: a name that merely begins with a dot has some other
// character in the second or third place.
bool IsDotEntry(const DirectoryEntry& entry) {
  return entry.name[0] == '.' &&
         (entry.name[1] == ' ' || (entry.name[1] == '.' && entry.name[2] == ' '));
}

// A long name split into its 13-character pieces, as they are stored.
void FillLongEntry(LongNameEntry& entry, WideView name, int piece) {
  CHAR16 characters[kCharactersPerLongEntry];
  for (int i = 0; i < kCharactersPerLongEntry; ++i) {
    const size_t at = static_cast<size_t>(piece) * kCharactersPerLongEntry + i;
    // The name is followed by one NUL and then by 0xFFFF filler. With 20 characters, piece 1
    // covers positions 13 to 25: seven characters, the NUL at 20 and five fillers. A name of
    // exactly 13 characters fills its piece and gets neither.
    characters[i] = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
  }
  // The 13 characters lie in three separate fields of 5, 6 and 2, hence the offsets 5 and 11.
  std::memcpy(entry.name1, characters, sizeof(entry.name1));
  std::memcpy(entry.name2, characters + 5, sizeof(entry.name2));
  std::memcpy(entry.name3, characters + 11, sizeof(entry.name3));
}

}  // namespace

uint32_t FirstClusterOf(const DirectoryEntry& entry) {
  return (uint32_t{entry.first_cluster_high} << 16) | entry.first_cluster_low;
}

void SetFirstCluster(DirectoryEntry& entry, uint32_t cluster) {
  // The number is split over two 16-bit fields: cluster 0x00012345 is stored as high 0x0001 and
  // low 0x2345.
  entry.first_cluster_high = static_cast<uint16_t>(cluster >> 16);
  entry.first_cluster_low = static_cast<uint16_t>(cluster);
}

bool IsValidLongName(WideView name) {
  if (name.empty() || name.size() > kMaxLongNameLength || name == u"." || name == u"..") {
    return false;
  }
  for (CHAR16 c : name) {
    if (c < 0x20 || Contains(kForbiddenInLongNames, c)) return false;
  }
  return true;
}

// Compares character by character after folding with UpperCase, so "ReadMe" equals "README". No
// padding or trailing characters are ignored: names of different lengths never match.
bool NamesEqual(WideView first, WideView second) {
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (UpperCase(first[i]) != UpperCase(second[i])) return false;
  }
  return true;
}

// Maps a slot to its place on disk. With 4096-byte clusters and 512-byte sectors, slot 300 is byte
// 9600: cluster index 2, then byte 1408 within it, which is sector 2 of the cluster at offset 384.
// EFI_NOT_FOUND is the normal end of the directory, and the scanning methods depend on telling it
// apart from real errors.
Result<> Directory::Locate(uint32_t slot, uint64_t& sector, uint32_t& offset) {
  // This limit also bounds the walk below, so a chain that loops back on itself cannot keep it
  // going for ever.
  if (slot >= kMaxDirectorySlots) return Failure(EFI_NOT_FOUND);
  const uint64_t byte = uint64_t{slot} * sizeof(DirectoryEntry);
  const uint32_t sector_size = volume_.BytesPerSector();
  // The root area is one contiguous stretch of sectors of fixed size, so no chain is followed and
  // the cursor is not used.
  if (first_cluster_ == 0) {
    if (byte >= uint64_t{volume_.RootAreaSectors()} * sector_size) return Failure(EFI_NOT_FOUND);
    sector = volume_.RootAreaSector() + byte / sector_size;
    offset = static_cast<uint32_t>(byte % sector_size);
    return {};
  }
  const uint32_t cluster_index = static_cast<uint32_t>(byte / volume_.ClusterSize());
  // The chain can only be followed forwards. A target behind the cursor, or a cursor cluster of 0,
  // which means no position yet, makes the walk start again at the first cluster.
  if (cursor_cluster_ == 0 || cursor_index_ > cluster_index) {
    cursor_cluster_ = first_cluster_;
    cursor_index_ = 0;
  }
  while (cursor_index_ < cluster_index) {
    const uint32_t next = TRY(volume_.Next(cursor_cluster_));
    if (next == kEndOfChain) return Failure(EFI_NOT_FOUND);
    // Cluster and index move together, so a failure part way leaves the cursor on a matching pair
    // from which the next call can go on.
    cursor_cluster_ = next;
    ++cursor_index_;
  }
  // The number comes from the disk, so it is checked before being turned into a sector.
  if (!volume_.IsValidCluster(cursor_cluster_)) return Failure(EFI_VOLUME_CORRUPTED);
  const uint64_t within = byte % volume_.ClusterSize();
  sector = volume_.SectorOfCluster(cursor_cluster_) + within / sector_size;
  offset = static_cast<uint32_t>(within % sector_size);
  return {};
}

Result<> Directory::ReadSlot(uint32_t slot, DirectoryEntry& entry) {
  uint64_t sector;
  uint32_t offset;
  TRY(Locate(slot, sector, offset));
  return volume_.ReadMetadata(sector, offset, MutableBytesOf(entry));
}

// Takes an untyped pointer because short and long entries share the slots; `entry` must point to a
// full 32 bytes of either kind.
Result<> Directory::WriteSlot(uint32_t slot, const void* entry) {
  uint64_t sector;
  uint32_t offset;
  TRY(Locate(slot, sector, offset));
  return volume_.WriteMetadata(sector, offset, BytesAt(entry, sizeof(DirectoryEntry)));
}

// Walks forward as a small state machine. `expected_order` counts down through the pieces of a
// long name, becomes -1 when the set is complete, and is 0 when there is none. Start at slot 0 or
// at an earlier `next`: starting in the middle of a set loses the long name and yields the short
// one. `item` and `next` are set only when an item is found.
Result<bool> Directory::Read(uint32_t from, DirectoryItem& item, uint32_t& next,
                             bool include_dots) {
  // Sized for the largest set accepted: 20 pieces of 13 make 260 characters, more than the 255 of
  // the longest name.
  CHAR16 long_name[kMaxLongNameLength + 1 + kCharactersPerLongEntry];
  int expected_order = 0;  // of the next long entry; 0 when none is being put together
  uint8_t long_checksum = 0;
  uint32_t long_start = 0;
  size_t long_length = 0;
  for (uint32_t slot = from;; ++slot) {
    DirectoryEntry entry;
    auto read = ReadSlot(slot, entry);
    if (!read.has_value()) {
      if (read.error() == EFI_NOT_FOUND) return false;
      return Failure(read.error());
    }
    if (entry.name[0] == kEntryEnd) return false;
    if (entry.name[0] == kEntryFree) {
      // A free slot between the pieces and the short entry breaks the set, so what was gathered is
      // dropped.
      expected_order = 0;
      continue;
    }
    // This test must come before the volume label test, because the long-name attribute value
    // includes the volume label bit.
    if ((entry.attributes & kAttributeLongNameMask) == kAttributeLongName) {
      LongNameEntry long_entry;
      std::memcpy(&long_entry, &entry, sizeof(entry));
      const int order = long_entry.order & kLongOrderMask;
      // Pieces are stored last first, so the flagged one starts a set and gives its size. A name
      // of 20 characters comes as piece 2 with the flag, then piece 1. The range check keeps the
      // copy below inside `long_name`.
      if ((long_entry.order & kLastLongEntry) != 0 && order >= 1 && order <= 20) {
        expected_order = order;
        long_checksum = long_entry.checksum;
        long_start = slot;
        long_length = static_cast<size_t>(order) * kCharactersPerLongEntry;
      } else if (expected_order == 0 || order != expected_order ||
                 long_entry.checksum != long_checksum) {
        expected_order = 0;
        continue;
      }
      CHAR16 characters[kCharactersPerLongEntry];
      std::memcpy(characters, long_entry.name1, sizeof(long_entry.name1));
      std::memcpy(characters + 5, long_entry.name2, sizeof(long_entry.name2));
      std::memcpy(characters + 11, long_entry.name3, sizeof(long_entry.name3));
      // Order 1 holds the start of the name, so each piece is copied to its own place and the text
      // needs no reversal afterwards.
      std::memcpy(long_name + static_cast<size_t>(order - 1) * kCharactersPerLongEntry, characters,
                  sizeof(characters));
      --expected_order;
      // expected_order now 0 means the set is complete and the short entry must follow.
      if (expected_order == 0) expected_order = -1;
      continue;
    }
    // The checksum ties the pieces to this very short entry. If the short name was rewritten
    // without its long entries, they no longer match and the short name is used.
    const bool has_long_name =
        expected_order == -1 && ShortNameChecksum(entry.name) == long_checksum;
    // Cleared before the label and dot entries are skipped, so that pieces seen ahead of them
    // cannot attach to a later file.
    expected_order = 0;
    if ((entry.attributes & kAttributeVolumeId) != 0) continue;
    if (IsDotEntry(entry) && !include_dots) continue;
    item.entry = entry;
    item.index = slot;
    item.first_slot = has_long_name ? long_start : slot;
    item.name.Reset();
    if (has_long_name) {
      // The name ends at its NUL, or at the end of the last piece when it fills that piece
      // exactly.
      size_t length = 0;
      while (length < long_length && long_name[length] != 0) ++length;
      if (length > kMaxLongNameLength) length = kMaxLongNameLength;
      TRY(item.name.Append(WideView(long_name, length)));
    } else {
      item.name = TRY(ShortNameText(entry));
    }
    next = slot + 1;
    return true;
  }
}

Result<bool> Directory::Find(WideView name, DirectoryItem& item) {
  uint32_t slot = 0;
  // `slot` is passed both as the start, by value, and as the output, so each round goes on after
  // the item just read. Dot entries are included so that "." and ".." can be looked up.
  while (TRY(Read(slot, item, slot, true))) {
    if (NamesEqual(item.name, name)) return true;
    // A long-named file also answers to its short name.
    if (item.first_slot != item.index) {
      WideString short_name = TRY(ShortNameText(item.entry));
      if (NamesEqual(short_name, name)) return true;
    }
  }
  return false;
}

// `entry` doubles as the scan buffer, so it holds a label only when the result is true; otherwise
// it has whatever was read last.
Result<bool> Directory::FindLabel(DirectoryEntry& entry, uint32_t& index) {
  for (uint32_t slot = 0;; ++slot) {
    auto read = ReadSlot(slot, entry);
    if (!read.has_value()) {
      if (read.error() == EFI_NOT_FOUND) return false;
      return Failure(read.error());
    }
    if (entry.name[0] == kEntryEnd) return false;
    if (entry.name[0] == kEntryFree) continue;
    if ((entry.attributes & kAttributeLongNameMask) == kAttributeLongName) continue;
    if ((entry.attributes & kAttributeVolumeId) != 0) {
      index = slot;
      return true;
    }
  }
}

Result<bool> Directory::IsEmpty() {
  DirectoryItem item;
  uint32_t next;
  // Read leaves out the dot entries by default and skips the volume label, so neither makes a
  // directory count as filled.
  return !TRY(Read(0, item, next));
}

// Compares the 11 stored bytes, padding included, so `name` must already be upper case and
// space-padded. Each call scans from slot 0.
Result<bool> Directory::ShortNameInUse(const uint8_t (&name)[11]) {
  for (uint32_t slot = 0;; ++slot) {
    DirectoryEntry entry;
    auto read = ReadSlot(slot, entry);
    if (!read.has_value()) {
      if (read.error() == EFI_NOT_FOUND) return false;
      return Failure(read.error());
    }
    if (entry.name[0] == kEntryEnd) return false;
    if (entry.name[0] == kEntryFree ||
        (entry.attributes & kAttributeLongNameMask) == kAttributeLongName) {
      continue;
    }
    if (std::memcmp(entry.name, name, sizeof(name)) == 0) return true;
  }
}

// Fills in the name and case flags of `entry` and says whether long entries are needed.
// "readme.TXT" needs none: each part has one case, and a flag records the lower-case base.
// "ReadMe.txt" mixes cases within a part, which the flags cannot express, so it takes the second
// route.
Result<> Directory::ChooseShortName(WideView name, DirectoryEntry& entry, bool& needs_long_name) {
  // A name that is already a valid 8.3 name in one case needs no long entries.
  const size_t dot = name.rfind(u'.');
  const WideView base = dot == WideView::npos ? name : name.substr(0, dot);
  const WideView extension = dot == WideView::npos ? WideView() : name.substr(dot + 1);
  auto fits = [](WideView part, size_t max, bool& lower, bool& upper) {
    if (part.size() > max) return false;
    for (CHAR16 c : part) {
      if (c >= u'a' && c <= u'z')
        lower = true;
      else if (c >= u'A' && c <= u'Z')
        upper = true;
      if (!IsShortNameCharacter(UpperCase(c)) || c > 0x7F) return false;
    }
    return true;
  };
  bool base_lower = false, base_upper = false, ext_lower = false, ext_upper = false;
  // The padding serves both routes: the tail loop refills only the eight base bytes and relies on
  // the rest of the extension being spaces already.
  std::memset(entry.name, ' ', sizeof(entry.name));
  entry.case_flags = 0;
  if (!base.empty() && fits(base, kShortBaseLength, base_lower, base_upper) &&
      (dot == WideView::npos || !extension.empty()) &&
      fits(extension, kShortExtensionLength, ext_lower, ext_upper) && !(base_lower && base_upper) &&
      !(ext_lower && ext_upper)) {
    for (size_t i = 0; i < base.size(); ++i)
      entry.name[i] = static_cast<uint8_t>(UpperCase(base[i]));
    for (size_t i = 0; i < extension.size(); ++i) {
      entry.name[kShortBaseLength + i] = static_cast<uint8_t>(UpperCase(extension[i]));
    }
    if (base_lower) entry.case_flags |= kLowerCaseBase;
    if (ext_lower) entry.case_flags |= kLowerCaseExtension;
    needs_long_name = false;
    // No tail is tried here, because the stored name is the requested one: a match means that the
    // name is taken, perhaps as the generated short name of a long-named file.
    if (TRY(ShortNameInUse(entry.name))) return Failure(EFI_ACCESS_DENIED);
    return {};
  }

  // Otherwise a basis name with a numeric tail, "BASIS~N.EXT", that no entry has yet.
  needs_long_name = true;
  uint8_t basis[kShortBaseLength];
  size_t basis_length = 0;
  // Spaces and dots are left out and unsuitable characters become '_'. "My Document.text" gives
  // the basis "MYDOCUME" and the extension "TEX"; with tail 1 it becomes "MYDOCU~1.TEX".
  for (CHAR16 c : base) {
    if (basis_length == kShortBaseLength) break;
    if (c == u' ' || c == u'.') continue;
    const CHAR16 upper = UpperCase(c);
    basis[basis_length++] =
        IsShortNameCharacter(upper) && upper < 0x80 ? static_cast<uint8_t>(upper) : '_';
  }
  // A name such as ".profile" has nothing before its dot, so it gets the basis "_" and becomes
  // "_~1.PRO".
  if (basis_length == 0) basis[basis_length++] = '_';
  size_t extension_length = 0;
  for (CHAR16 c : extension) {
    if (extension_length == kShortExtensionLength) break;
    if (c == u' ') continue;
    const CHAR16 upper = UpperCase(c);
    entry.name[kShortBaseLength + extension_length++] =
        IsShortNameCharacter(upper) && upper < 0x80 ? static_cast<uint8_t>(upper) : '_';
  }
  for (uint32_t tail = 1; tail <= kMaxNumericTail; ++tail) {
    char digits[8];
    int digit_count = 0;
    for (uint32_t value = tail; value != 0; value /= 10)
      digits[digit_count++] = static_cast<char>('0' + value % 10);
    // The basis is cut just enough for "~" and the digits: tail 12 leaves 8 - 1 - 2 = 5
    // characters. A shorter basis is kept whole.
    const size_t keep = basis_length < kShortBaseLength - 1 - digit_count
                            ? basis_length
                            : kShortBaseLength - 1 - digit_count;
    std::memset(entry.name, ' ', kShortBaseLength);
    std::memcpy(entry.name, basis, keep);
    entry.name[keep] = '~';
    // The digits were produced lowest first, so they are copied backwards.
    for (int i = 0; i < digit_count; ++i) entry.name[keep + 1 + i] = digits[digit_count - 1 - i];
    if (!TRY(ShortNameInUse(entry.name))) return {};
  }
  return Failure(EFI_VOLUME_FULL);
}

// Finds `count` neighbouring slots and returns the first. Nothing is reserved: the caller has to
// write them before the next search, or the same run is found again.
Result<uint32_t> Directory::FindFreeRun(uint32_t count) {
  uint32_t run_start = 0;
  uint32_t run_length = 0;
  uint32_t last_cluster = first_cluster_;
  for (uint32_t slot = 0;; ++slot) {
    DirectoryEntry entry;
    auto read = ReadSlot(slot, entry);
    if (!read.has_value()) {
      // Only the end of the directory leads to growth; a read error must not cause an allocation.
      if (read.error() != EFI_NOT_FOUND) return Failure(read.error());
      // The directory is full: a cluster-chained one grows by a zeroed cluster.
      if (first_cluster_ == 0 || slot >= kMaxDirectorySlots) return Failure(EFI_VOLUME_FULL);
      uint32_t cluster = first_cluster_;
      for (uint32_t next; (next = TRY(volume_.Next(cluster))) != kEndOfChain;) cluster = next;
      last_cluster = cluster;
      TRY(volume_.Allocate(last_cluster, true));
      // The chain has changed, so the cursor starts afresh. The same slot is then read again, now
      // in the new cluster, and `run_length` is kept, so a run may begin in the old cluster and
      // end in the new one.
      cursor_cluster_ = 0;
      --slot;
      continue;
    }
    if (entry.name[0] == kEntryFree || entry.name[0] == kEntryEnd) {
      if (run_length == 0) run_start = slot;
      if (++run_length == count) return run_start;
    } else {
      run_length = 0;
    }
  }
}

// The short name is settled first, since the checksum in every long entry is computed from it.
// Only short names are tested for a clash here; an existing entry with the same long name is not
// looked for.
Result<DirectoryItem> Directory::Add(WideView name, const DirectoryEntry& entry) {
  if (!IsValidLongName(name)) return Failure(EFI_INVALID_PARAMETER);
  DirectoryItem item;
  item.entry = entry;
  bool needs_long_name = false;
  TRY(ChooseShortName(name, item.entry, needs_long_name));
  // Rounds up to whole pieces: 13 characters take one entry, 14 take two.
  const uint32_t long_entries =
      needs_long_name ? static_cast<uint32_t>((name.size() + kCharactersPerLongEntry - 1) /
                                              kCharactersPerLongEntry)
                      : 0;
  const uint32_t first = TRY(FindFreeRun(long_entries + 1));
  const uint8_t checksum = ShortNameChecksum(item.entry.name);
  for (uint32_t i = 0; i < long_entries; ++i) {
    // The highest piece goes into the first slot and piece 1 sits right before the short entry,
    // which is the order Read expects.
    const uint32_t order = long_entries - i;
    LongNameEntry long_entry{};
    long_entry.order = static_cast<uint8_t>(order | (i == 0 ? kLastLongEntry : 0));
    long_entry.attributes = kAttributeLongName;
    long_entry.checksum = checksum;
    FillLongEntry(long_entry, name, static_cast<int>(order - 1));
    TRY(WriteSlot(first + i, &long_entry));
  }
  item.index = first + long_entries;
  item.first_slot = first;
  // The short entry goes last. If an earlier write fails, the pieces already written have no short
  // entry behind them and Read drops them.
  TRY(WriteSlot(item.index, &item.entry));
  item.name = TRY(WideString::From(name));
  return item;
}

Result<uint32_t> Directory::AddRaw(const DirectoryEntry& entry) {
  const uint32_t slot = TRY(FindFreeRun(1));
  TRY(WriteSlot(slot, &entry));
  return slot;
}

// `index` is the slot of the short entry. Changing the name bytes this way would break the
// checksum match with any long entries.
Result<> Directory::Update(uint32_t index, const DirectoryEntry& entry) {
  return WriteSlot(index, &entry);
}

// Frees the long entries and then the short one by changing only the first byte of each. The slots
// in `item` must still be current. The file's clusters are not touched here.
Result<> Directory::Remove(const DirectoryItem& item) {
  for (uint32_t slot = item.first_slot; slot <= item.index; ++slot) {
    DirectoryEntry entry;
    TRY(ReadSlot(slot, entry));
    entry.name[0] = kEntryFree;
    TRY(WriteSlot(slot, &entry));
  }
  return {};
}

}  // namespace fat
