// The fuzzer's bytes are a whole FAT volume: mount it, walk every directory it reaches and read
// every file, writing one file on the way.
#include "platform/disk/fat/file_system.h"
#include "tests/host/disk/memory_disk.h"

namespace {

// Mounts the input as a volume in memory, walks it depth first from the root, then creates one
// file and flushes. The walk runs before that write, so it meets the directories without the new
// file. Errors only cut a step short.
struct ZeroClock final : fat::Clock {
  fat::Timestamp Now() override { return {}; }
};

// Damaged clusters could link a directory back to its ancestor, so recursion is bounded: the root
// is depth 0, and a directory at depth 4 is still listed, but its subdirectories are only opened
// and closed.
constexpr int kMaxDepth = 4;
constexpr int kMaxEntriesPerDirectory = 64;

void Walk(fat::FileSystem& fs, fat::FileRecord& directory, int depth) {
  uint32_t cursor = 0;
  fat::DirectoryItem item;
  for (int count = 0; count < kMaxEntriesPerDirectory; ++count) {
    auto more = fs.ReadDirectory(directory, cursor, item);
    if (!more.has_value() || !*more) return;
    // Following these would walk the same directories again; they still count towards the 64
    // entries.
    if (item.name.View() == u"." || item.name.View() == u"..") continue;
    auto opened = fs.Open(directory, item.name, false, false, 0);
    if (!opened.has_value()) continue;
    fat::FileRecord* record = *opened;
    if (record->IsDirectory()) {
      if (depth < kMaxDepth) Walk(fs, *record, depth + 1);
    } else {
      uint8_t bytes[8192];
      (void)fs.Read(*record, 0, MutableByteView(bytes, sizeof(bytes)));
    }
    (void)fs.Close(*record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < size_t{4} * MemoryDisk::kBlockSize || size > (4u << 20)) return 0;
  MemoryDisk disk(size / MemoryDisk::kBlockSize);
  std::memcpy(disk.bytes.data(), data, disk.bytes.size());
  ZeroClock clock;
  auto fs = fat::FileSystem::Mount(disk, clock);
  if (!fs.has_value()) return 0;
  auto root = (*fs)->OpenRoot();
  if (!root.has_value()) return 0;
  Walk(**fs, **root, 0);
  if (auto created = (*fs)->Open(**root, u"\\fuzz\\new file.txt", true, false, 0)) {
    const uint8_t text[] = "written";
    (void)(*fs)->Write(**created, 0, ByteView(text, sizeof(text)));
    (void)(*fs)->Close(**created);
  }
  (void)(*fs)->FlushAll();
  (void)(*fs)->Close(**root);
  return 0;
}
