#include "platform/dxe_core/image_files.h"

#include <cstring>

#include "platform/dxe_core/device_path_walk.h"
#include "uefi/file.h"
#include "uefi/load_file2.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/firmware_volume2_protocol.h"

namespace dxe {
namespace {

// Where removable media keep the file a machine of this processor boots.
#if defined(__x86_64__)
constexpr CHAR16 kRemovableMediaBootFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";
#else
constexpr CHAR16 kRemovableMediaBootFile[] = u"\\EFI\\BOOT\\BOOTIA32.EFI";
#endif

// The device-path handle a protocol was found on, and the part of the path after that device.
struct Located {
  EFI_HANDLE device;
  const EFI_DEVICE_PATH_PROTOCOL* rest;
};

std::optional<Located> Locate(HandleDatabase& handles, const EFI_GUID& protocol,
                              const EFI_DEVICE_PATH_PROTOCOL* path) {
  auto* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE device = nullptr;
  if (!handles.LocateDevicePath(&protocol, &rest, &device).has_value()) return std::nullopt;
  return Located{device, rest};
}

// Closes a file handle of a file system when it goes.
class OpenFile {
 public:
  explicit OpenFile(EFI_FILE_PROTOCOL* file) : file_(file) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (file_ != nullptr) file_->Close(file_);
  }
  EFI_FILE_PROTOCOL* get() const { return file_; }
  // Opens `name` relative to this file and puts the new handle in its place.
  Result<> Step(const CHAR16* name) {
    EFI_FILE_PROTOCOL* next = nullptr;
    TRY_STATUS(file_->Open(file_, &next, const_cast<CHAR16*>(name), EFI_FILE_MODE_READ, 0));
    file_->Close(file_);
    file_ = next;
    return {};
  }

 private:
  EFI_FILE_PROTOCOL* file_;
};

Result<Buffer> ReadWholeFile(EFI_FILE_PROTOCOL* file) {
  UINTN info_size = 0;
  EFI_GUID info_id = EFI_FILE_INFO_ID;
  EFI_STATUS status = file->GetInfo(file, &info_id, &info_size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_LOAD_ERROR);
  if (info_size < SIZE_OF_EFI_FILE_INFO) return Failure(EFI_LOAD_ERROR);
  Buffer info = TRY(Buffer::Zeroed(info_size));
  TRY_STATUS(file->GetInfo(file, &info_id, &info_size, info.data()));
  const auto attributes = LoadFrom<UINT64>(info, offsetof(EFI_FILE_INFO, Attribute));
  const auto file_size = LoadFrom<UINT64>(info, offsetof(EFI_FILE_INFO, FileSize));
  if ((attributes & EFI_FILE_DIRECTORY) != 0) return Failure(EFI_NOT_FOUND);
  if (file_size > SIZE_MAX) return Failure(EFI_OUT_OF_RESOURCES);
  Buffer contents = TRY(Buffer::Allocate(static_cast<size_t>(file_size)));
  UINTN size = contents.size();
  TRY_STATUS(file->Read(file, &size, contents.data()));
  if (size != contents.size()) return Failure(EFI_LOAD_ERROR);
  return contents;
}

}  // namespace

Result<Buffer> ImageFiles::Read(bool boot_policy, const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return Failure(EFI_NOT_FOUND);
  TRY(FirstInstanceBytes(path));
  if (auto at = Locate(handles_, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, path)) {
    return FromVolume(at->device, at->rest);
  }
  if (auto at = Locate(handles_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, path)) {
    return FromFileSystem(at->device, at->rest, boot_policy);
  }
  // Load file 2 serves files that are not boot options, so only without the boot policy.
  if (!boot_policy) {
    if (auto at = Locate(handles_, EFI_LOAD_FILE2_PROTOCOL_GUID, path)) {
      return FromLoadFile(handles_.InterfaceOf(at->device, EFI_LOAD_FILE2_PROTOCOL_GUID), at->rest,
                          false);
    }
  }
  if (auto at = Locate(handles_, EFI_LOAD_FILE_PROTOCOL_GUID, path)) {
    return FromLoadFile(handles_.InterfaceOf(at->device, EFI_LOAD_FILE_PROTOCOL_GUID), at->rest,
                        boot_policy);
  }
  return Failure(EFI_NOT_FOUND);
}

Result<Buffer> ImageFiles::FromVolume(EFI_HANDLE device, const EFI_DEVICE_PATH_PROTOCOL* rest) {
  if (rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_PIWG_FW_FILE_DP ||
      NodeLength(rest) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return Failure(EFI_NOT_FOUND);
  }
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node;
  std::memcpy(&node, rest, sizeof(node));
  auto* volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(
      handles_.InterfaceOf(device, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
  if (volume == nullptr) return Failure(EFI_NOT_FOUND);
  for (const EFI_SECTION_TYPE type : {EFI_SECTION_PE32, EFI_SECTION_TE}) {
    void* data = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (EFI_ERROR(volume->ReadSection(volume, &node.FvFileName, type, 0, &data, &size,
                                      &authentication))) {
      continue;
    }
    auto copy = Buffer::CopyOf(BytesAt(data, size));
    (void)memory_.FreePool(data);
    return copy;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<Buffer> ImageFiles::FromFileSystem(EFI_HANDLE device, const EFI_DEVICE_PATH_PROTOCOL* rest,
                                          bool boot_policy) {
  auto* file_system = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(
      handles_.InterfaceOf(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
  if (file_system == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_FILE_PROTOCOL* root = nullptr;
  TRY_STATUS(file_system->OpenVolume(file_system, &root));
  OpenFile file(root);
  if (IsEndNode(rest)) {
    if (!boot_policy) return Failure(EFI_NOT_FOUND);
    TRY(file.Step(kRemovableMediaBootFile));
    return ReadWholeFile(file.get());
  }
  // The path may come in several file-path nodes, each opened from where the last one led.
  for (const EFI_DEVICE_PATH_PROTOCOL* node = rest; !IsEndNode(node); node = NextNode(node)) {
    const size_t length = NodeLength(node);
    if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP ||
        length <= kDevicePathNodeHeaderBytes) {
      return Failure(EFI_NOT_FOUND);
    }
    // The name may lie unaligned in the node and may lack its terminator.
    const size_t characters = (length - kDevicePathNodeHeaderBytes) / sizeof(CHAR16);
    Buffer name = TRY(Buffer::Zeroed((characters + 1) * sizeof(CHAR16)));
    std::memcpy(name.data(), reinterpret_cast<const uint8_t*>(node) + kDevicePathNodeHeaderBytes,
                characters * sizeof(CHAR16));
    TRY(file.Step(reinterpret_cast<const CHAR16*>(name.data())));
  }
  return ReadWholeFile(file.get());
}

Result<Buffer> ImageFiles::FromLoadFile(void* protocol, const EFI_DEVICE_PATH_PROTOCOL* rest,
                                        bool boot_policy) {
  auto* load_file = static_cast<EFI_LOAD_FILE_PROTOCOL*>(protocol);
  if (load_file == nullptr) return Failure(EFI_NOT_FOUND);
  auto* path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(rest);
  const BOOLEAN policy = boot_policy ? TRUE : FALSE;
  UINTN size = 0;
  const EFI_STATUS probe = load_file->LoadFile(load_file, path, policy, &size, nullptr);
  // A device that answers with a file system (a RAM disk) delivers no image.
  if (probe != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(probe) ? probe : EFI_NOT_FOUND);
  Buffer contents = TRY(Buffer::Allocate(size));
  TRY_STATUS(load_file->LoadFile(load_file, path, policy, &size, contents.data()));
  if (size > contents.size()) return Failure(EFI_LOAD_ERROR);
  if (size == contents.size()) return contents;
  return Buffer::CopyOf(contents.View().first(size));
}

}  // namespace dxe
