// The file protocol over the FAT logic.
#include "tests/host/shell_machine/fat_volume.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// EFI_TIME of the volume's fixed clock, for every record.
EFI_TIME FixedTime() {
  EFI_TIME time{};
  time.Year = 2025;
  time.Month = 1;
  time.Day = 1;
  return time;
}

Result<> FillInfo(const fat::FileRecord& record, std::u16string_view name, UINTN* size,
                  void* buffer) {
  const UINTN needed = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  EFI_FILE_INFO info{};
  info.Size = needed;
  info.FileSize = record.Size();
  info.PhysicalSize = record.Size();
  info.CreateTime = info.LastAccessTime = info.ModificationTime = FixedTime();
  info.Attribute = record.is_root ? EFI_FILE_DIRECTORY : record.entry.attributes & 0x37;
  std::memset(buffer, 0, needed);
  std::memcpy(buffer, &info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(static_cast<uint8_t*>(buffer) + SIZE_OF_EFI_FILE_INFO, name.data(),
              name.size() * sizeof(CHAR16));
  *size = needed;
  return {};
}

}  // namespace

class FatFile {
 public:
  FatFile(FatVolume& volume, fat::FileRecord* record, std::u16string name, bool writable)
      : volume_(volume), record_(record), name_(std::move(name)), writable_(writable) {
    ++volume_.open_files_;
  }
  ~FatFile() { --volume_.open_files_; }

  EFI_FILE_PROTOCOL* Protocol() { return protocol_.get(); }

 private:
  Result<> Open(EFI_FILE_PROTOCOL** new_handle, CHAR16* name, UINT64 mode, UINT64 attributes) {
    if (new_handle == nullptr || name == nullptr) return Failure(EFI_INVALID_PARAMETER);
    const bool create = (mode & EFI_FILE_MODE_CREATE) != 0;
    std::u16string_view path = ViewOf(name);
    fat::FileRecord* record = TRY(
        volume_.FileSystem().Open(*record_, path, create, (attributes & EFI_FILE_DIRECTORY) != 0,
                                  static_cast<uint8_t>(attributes & 0x27)));
    const size_t slash = path.find_last_of(u'\\');
    std::u16string last(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    if (last == u"." || last == u"..") last.clear();
    auto* file = new FatFile(volume_, record, last, (mode & EFI_FILE_MODE_WRITE) != 0);
    *new_handle = file->Protocol();
    return {};
  }
  Result<> Close() {
    Result<> closed = volume_.FileSystem().Close(*record_);
    delete this;
    return closed;
  }
  Result<> Delete() {
    Result<> deleted = volume_.FileSystem().Delete(*record_);
    (void)volume_.FileSystem().Close(*record_);
    delete this;
    if (!deleted) return Failure(EFI_WARN_DELETE_FAILURE);
    return {};
  }
  Result<> Read(UINTN* size, void* buffer) {
    if (record_->IsDirectory()) {
      uint32_t cursor = cursor_;
      fat::DirectoryItem item;
      if (!TRY(volume_.FileSystem().ReadDirectory(*record_, cursor, item))) {
        *size = 0;
        return {};
      }
      fat::FileRecord* entry = TRY(volume_.FileSystem().Open(*record_, item.name, false, false, 0));
      std::u16string name(item.name.View());
      Result<> filled = FillInfo(*entry, name, size, buffer);
      (void)volume_.FileSystem().Close(*entry);
      if (filled) cursor_ = cursor;
      return filled;
    }
    const size_t count = TRY(volume_.FileSystem().Read(
        *record_, position_, MutableByteView(static_cast<uint8_t*>(buffer), *size)));
    position_ += count;
    *size = count;
    return {};
  }
  Result<> Write(UINTN* size, void* buffer) {
    if (!writable_) return Failure(EFI_ACCESS_DENIED);
    if (record_->IsDirectory()) return Failure(EFI_UNSUPPORTED);
    TRY(volume_.FileSystem().Write(*record_, position_,
                                   ByteView(static_cast<const uint8_t*>(buffer), *size)));
    position_ += *size;
    return {};
  }
  Result<> GetPosition(UINT64* position) {
    if (record_->IsDirectory()) return Failure(EFI_UNSUPPORTED);
    *position = position_;
    return {};
  }
  Result<> SetPosition(UINT64 position) {
    if (record_->IsDirectory()) {
      if (position != 0) return Failure(EFI_UNSUPPORTED);
      cursor_ = 0;
      return {};
    }
    position_ = position == kEndOfFilePosition ? record_->Size() : position;
    return {};
  }
  Result<> GetInfo(EFI_GUID* type, UINTN* size, void* buffer) {
    if (type == nullptr || size == nullptr) return Failure(EFI_INVALID_PARAMETER);
    if (*type == EFI_FILE_INFO_ID) return FillInfo(*record_, name_, size, buffer);
    if (*type == EFI_FILE_SYSTEM_INFO_ID) {
      const UINTN needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16);
      if (*size < needed) {
        *size = needed;
        return Failure(EFI_BUFFER_TOO_SMALL);
      }
      EFI_FILE_SYSTEM_INFO info{};
      info.Size = needed;
      info.VolumeSize = volume_.FileSystem().GetVolume().VolumeSize();
      info.FreeSpace = TRY(volume_.FileSystem().FreeBytes());
      info.BlockSize = volume_.FileSystem().GetVolume().ClusterSize();
      std::memset(buffer, 0, needed);
      std::memcpy(buffer, &info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
      *size = needed;
      return {};
    }
    return Failure(EFI_UNSUPPORTED);
  }
  Result<> SetInfo(EFI_GUID* type, UINTN size, void* buffer) {
    if (type == nullptr || *type != EFI_FILE_INFO_ID || size < SIZE_OF_EFI_FILE_INFO) {
      return Failure(EFI_UNSUPPORTED);
    }
    EFI_FILE_INFO info;
    std::memcpy(&info, buffer, SIZE_OF_EFI_FILE_INFO);
    if (record_->is_root) return {};
    const uint8_t kind = record_->entry.attributes & fat::kAttributeDirectory;
    TRY(volume_.FileSystem().SetAttributes(*record_,
                                           static_cast<uint8_t>((info.Attribute & 0x27) | kind)));
    if (!record_->IsDirectory() && info.FileSize != record_->Size()) {
      TRY(volume_.FileSystem().SetSize(*record_, info.FileSize));
    }
    // A new name renames the file, as the platform's adapter does.
    const size_t name_units = (std::min<UINTN>(size, info.Size) - SIZE_OF_EFI_FILE_INFO) / 2;
    const auto* name =
        reinterpret_cast<const CHAR16*>(static_cast<uint8_t*>(buffer) + SIZE_OF_EFI_FILE_INFO);
    size_t length = 0;
    while (length < name_units && name[length] != 0) ++length;
    const WideView new_name(name, length);
    if (length > 0 && new_name != record_->name.View()) {
      TRY(volume_.FileSystem().Rename(*record_, new_name));
    }
    return {};
  }
  Result<> Flush() { return volume_.FileSystem().Flush(*record_); }

  FatVolume& volume_;
  fat::FileRecord* record_;
  std::u16string name_;
  bool writable_;
  uint64_t position_ = 0;
  uint32_t cursor_ = 0;
  ProtocolInstance<EFI_FILE_PROTOCOL> protocol_{this,
                                                {
                                                    .Revision = EFI_FILE_PROTOCOL_REVISION,
                                                    .Open = Thunk<&FatFile::Open>{},
                                                    .Close = Thunk<&FatFile::Close>{},
                                                    .Delete = Thunk<&FatFile::Delete>{},
                                                    .Read = Thunk<&FatFile::Read>{},
                                                    .Write = Thunk<&FatFile::Write>{},
                                                    .GetPosition = Thunk<&FatFile::GetPosition>{},
                                                    .SetPosition = Thunk<&FatFile::SetPosition>{},
                                                    .GetInfo = Thunk<&FatFile::GetInfo>{},
                                                    .SetInfo = Thunk<&FatFile::SetInfo>{},
                                                    .Flush = Thunk<&FatFile::Flush>{},
                                                }};
};

FatVolume::FatVolume(uint8_t tag)
    : image_(12, 2048),
      protocol_(this, {.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION,
                       .OpenVolume = Thunk<&FatVolume::OpenVolume>{}}) {
  auto mounted = fat::FileSystem::Mount(image_.Disk(), clock_);
  EXPECT_TRUE(mounted.has_value());
  if (mounted) file_system_ = std::move(*mounted);
  // A vendor hardware node that names the volume, then the end node.
  VENDOR_DEVICE_PATH node{};
  node.Header.Type = HARDWARE_DEVICE_PATH;
  node.Header.SubType = HW_VENDOR_DP;
  node.Header.Length[0] = sizeof(VENDOR_DEVICE_PATH);
  node.Guid = {0x5A0E7F11, 0x3C2D, 0x4B6A, {0x9E, 0x10, 0x77, 0x21, 0x53, 0x8C, 0x0D, tag}};
  const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  device_path_.resize(sizeof(node) + sizeof(end));
  std::memcpy(device_path_.data(), &node, sizeof(node));
  std::memcpy(device_path_.data() + sizeof(node), end, sizeof(end));
}

FatVolume::~FatVolume() = default;

Result<> FatVolume::OpenVolume(EFI_FILE_PROTOCOL** root) {
  if (root == nullptr) return Failure(EFI_INVALID_PARAMETER);
  fat::FileRecord* record = TRY(file_system_->OpenRoot());
  *root = (new FatFile(*this, record, u"", true))->Protocol();
  return {};
}

void FatVolume::Put(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  auto root = file_system_->OpenRoot();
  ASSERT_TRUE(root.has_value());
  auto file = file_system_->Open(**root, path, true, false, 0);
  ASSERT_TRUE(file.has_value());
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
