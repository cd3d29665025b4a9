// A FAT volume on a memory disk, served by the platform's own file protocol.
#include "tests/host/shell_machine/fat_volume.h"

#include <gtest/gtest.h>

#include <cstring>

// Mounts a new FAT image with the fixed clock, wraps the file system in the firmware file protocol
// and builds the device path that identifies the volume. The other methods bypass that protocol:
// they open the root, then the path below it, on the same file system object, so a test and the
// shell see the same files. Failures while writing are reported as test failures, while reads
// return an empty result.
FatVolume::FatVolume(uint8_t tag, int fat_bits, int kibibytes) : image_(fat_bits, kibibytes) {
  auto mounted = fat::FileSystem::Mount(image_.Disk(), clock_);
  EXPECT_TRUE(mounted.has_value());
  if (mounted) file_system_ = std::move(*mounted);
  files_ = std::make_unique<fat::SimpleFileSystem>(*file_system_);
  // A vendor hardware node that names the volume, then the end node.
  VENDOR_DEVICE_PATH node{};
  node.Header.Type = HARDWARE_DEVICE_PATH;
  node.Header.SubType = HW_VENDOR_DP;
  // The node takes 20 bytes, a 4-byte header and a 16-byte GUID, so the low length byte is enough;
  // the high one stays zero from the initializer.
  node.Header.Length[0] = sizeof(VENDOR_DEVICE_PATH);
  node.Guid = {0x5A0E7F11, 0x3C2D, 0x4B6A, {0x9E, 0x10, 0x77, 0x21, 0x53, 0x8C, 0x0D, tag}};
  const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  device_path_.resize(sizeof(node) + sizeof(end));
  std::memcpy(device_path_.data(), &node, sizeof(node));
  std::memcpy(device_path_.data() + sizeof(node), end, sizeof(end));
}

FatVolume::~FatVolume() = default;

void FatVolume::Put(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  auto root = file_system_->OpenRoot();
  ASSERT_TRUE(root.has_value());
  auto file = file_system_->Open(**root, path, true, false, 0);
  ASSERT_TRUE(file.has_value());
  // Cutting the file to zero first removes an older, longer content: 3 bytes put over a file of 10
  // leave a file of 3.
  ASSERT_TRUE(file_system_->SetSize(**file, 0).has_value());
  ASSERT_TRUE(file_system_->Write(**file, 0, bytes).has_value());
  (void)file_system_->Close(**file);
  (void)file_system_->Close(**root);
}

void FatVolume::PutText(const std::u16string& path, const std::string& ascii) {
  Put(path, std::vector<uint8_t>(ascii.begin(), ascii.end()));
}

void FatVolume::MakeDirectory(const std::u16string& path) {
  auto root = file_system_->OpenRoot();
  ASSERT_TRUE(root.has_value());
  auto directory = file_system_->Open(**root, path, true, true, 0);
  ASSERT_TRUE(directory.has_value());
  (void)file_system_->Close(**directory);
  (void)file_system_->Close(**root);
}

// An existing but empty file gives an empty vector, not nullopt; a failed read gives nullopt, like
// a missing file.
std::optional<std::vector<uint8_t>> FatVolume::Get(const std::u16string& path) {
  auto root = file_system_->OpenRoot();
  if (!root) return std::nullopt;
  auto file = file_system_->Open(**root, path, false, false, 0);
  std::optional<std::vector<uint8_t>> bytes;
  if (file) {
    bytes.emplace((*file)->Size());
    auto read = file_system_->Read(**file, 0, *bytes);
    if (!read) bytes.reset();
    (void)file_system_->Close(**file);
  }
  (void)file_system_->Close(**root);
  return bytes;
}

bool FatVolume::Exists(const std::u16string& path) {
  auto root = file_system_->OpenRoot();
  if (!root) return false;
  auto file = file_system_->Open(**root, path, false, false, 0);
  if (file) (void)file_system_->Close(**file);
  (void)file_system_->Close(**root);
  return file.has_value();
}
