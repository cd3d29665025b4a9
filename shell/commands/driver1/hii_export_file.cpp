// Reading the HII export file.
#include "shell/commands/driver1/hii_export_file.h"

#include "base/device_path/reader.h"
#include "uefi/hii.h"

namespace {

constexpr size_t kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr size_t kListLengthOffset = 16;

Result<HiiPackageListInFile> ReadList(ByteView list) {
  HiiPackageListInFile read{.list = list, .device_path = {}};
  ByteView packages = list.subspan(kListHeaderSize);
  while (!packages.empty()) {
    if (packages.size() < kPackageHeaderSize) return Failure(EFI_VOLUME_CORRUPTED);
    const UINT32 header = LoadFrom<UINT32>(packages, 0);
    const size_t length = header & 0xFFFFFF;
    const UINT8 type = static_cast<UINT8>(header >> 24);
    if (length < kPackageHeaderSize || length > packages.size()) {
      return Failure(EFI_VOLUME_CORRUPTED);
    }
    if (type == EFI_HII_PACKAGE_END) return read;
    if (type == EFI_HII_PACKAGE_DEVICE_PATH) {
      const ByteView path = packages.subspan(kPackageHeaderSize, length - kPackageHeaderSize);
      if (!DevicePathView::Parse(path)) return Failure(EFI_VOLUME_CORRUPTED);
      if (read.device_path.empty()) read.device_path = path;
    }
    packages = packages.subspan(length);
  }
  return Failure(EFI_VOLUME_CORRUPTED);
}

}  // namespace

Result<Vector<HiiPackageListInFile>> ReadHiiExportFile(ByteView file) {
  Vector<HiiPackageListInFile> lists;
  while (!file.empty()) {
    if (file.size() < kListHeaderSize) return Failure(EFI_VOLUME_CORRUPTED);
    const size_t length = LoadFrom<UINT32>(file, kListLengthOffset);
    if (length < kListHeaderSize || length > file.size()) return Failure(EFI_VOLUME_CORRUPTED);
    HiiPackageListInFile list = TRY(ReadList(file.first(length)));
    TRY(lists.Append(list));
    file = file.subspan(length);
  }
  return lists;
}
