// A FAT volume on a memory disk, offered to the firmware through the platform's own simple file
// system and file protocols; the shell sees only the protocols.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "platform/disk/fat/file_protocol.h"
#include "platform/disk/fat/file_system.h"
#include "tests/host/disk/fat_image.h"
#include "uefi/device_path.h"
#include "uefi/file.h"

class FatVolume {
 public:
  // A fresh FAT12 volume of 2 MiB, or of the FAT size and KiB given; `tag` tells volumes'
  // device paths apart.
  explicit FatVolume(uint8_t tag, int fat_bits = 12, int kibibytes = 2048);
  ~FatVolume();

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol() { return files_->Protocol(); }
  EFI_DEVICE_PATH_PROTOCOL* DevicePath() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(device_path_.data());
  }
  // Gives the volume another device path, before it is installed.
  void SetDevicePath(std::vector<uint8_t> path) { device_path_ = std::move(path); }
  fat::FileSystem& FileSystem() { return *file_system_; }

  // Files written or read around the firmware, straight through the FAT logic.
  void Put(const std::u16string& path, const std::vector<uint8_t>& bytes);
  void PutText(const std::u16string& path, const std::string& ascii);
  void MakeDirectory(const std::u16string& path);
  // Empty when the file does not exist.
  std::optional<std::vector<uint8_t>> Get(const std::u16string& path);
  bool Exists(const std::u16string& path);

  size_t OpenFiles() const { return files_->OpenHandles(); }

  // The image, for fsck.fat to judge (Save it first).
  FatImage& Image() { return image_; }
  // Called each time the file system takes a time stamp, that is while it writes.
  void OnTimeStamp(std::function<void()> callback) { clock_.callback = std::move(callback); }

 private:
  FatImage image_;
  struct FixedClock final : fat::Clock {
    fat::Timestamp Now() override {
      if (callback) callback();
      return {0x5A21, 0x6000, 0};
    }
    std::function<void()> callback;
  } clock_;
  Owned<fat::FileSystem> file_system_;
  std::vector<uint8_t> device_path_;
  std::unique_ptr<fat::SimpleFileSystem> files_;
};
