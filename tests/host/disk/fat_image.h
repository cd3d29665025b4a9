// A FAT image made by mkfs.fat, loaded as a memory disk, and judged afterwards by fsck.fat and
// mtools: the file system's own tools decide whether what we wrote is right.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/disk/memory_disk.h"

class FatImage {
 public:
  // `fat_bits` is 12, 16 or 32; the size is in KiB.
  FatImage(int fat_bits, int kibibytes, const std::string& extra_mkfs = "") : path_(MakePath()) {
    Run("mkfs.fat -F " + std::to_string(fat_bits) + " " + extra_mkfs + " -n TESTVOL -C " + path_ +
        " " + std::to_string(kibibytes) + " >/dev/null");
    Load();
  }
  ~FatImage() { std::remove(path_.c_str()); }

  MemoryDisk& Disk() { return disk_; }
  const std::string& Path() const { return path_; }

  // Puts the memory disk back into the file for the tools, or the file into the disk.
  void Save() {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(disk_.bytes.data()),
              static_cast<std::streamsize>(disk_.bytes.size()));
  }
  void Load() {
    std::ifstream in(path_, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    disk_ = MemoryDisk(bytes.size() / MemoryDisk::kBlockSize);
    disk_.bytes = std::move(bytes);
  }

  // fsck.fat's verdict, read-only: empty when the file system is clean.
  std::string Check() {
    return Output("fsck.fat -n -V " + path_ +
                  " 2>&1 | grep -v -e '^fsck.fat' -e '^Checking' -e '^Starting' -e '^/' -e 'files, "
                  "' -e '^$'");
  }
  // What mtools reads at `path` ("::/dir/file").
  std::string Type(const std::string& path) {
    return Output("mtype -i " + path_ + " '::" + path + "'");
  }
  std::string Listing(const std::string& path) {
    return Output("mdir -i " + path_ + " '::" + path + "'");
  }
  void Tool(const std::string& command) { Run("MTOOLS_NO_VFAT=0 " + command + " >/dev/null"); }

  static std::string Output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(("MTOOLS_SKIP_CHECK=1 " + command).c_str(), "r");
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, got);
    pclose(pipe);
    return output;
  }

 private:
  static std::string MakePath() {
    char name[] = "/tmp/zera-fat-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    std::remove(name);
    return name;
  }
  static void Run(const std::string& command) {
    if (std::system(("MTOOLS_SKIP_CHECK=1 " + command).c_str()) != 0) std::abort();
  }

  std::string path_;
  MemoryDisk disk_{1};
};
