#include "base/file/file_handle.h"

#include "base/buffer.h"
#include "base/guid.h"
#include "base/services.h"
#include "base/wide_string.h"
#include "uefi/device_path.h"

EFI_STATUS FileRead(EFI_FILE_PROTOCOL* file, UINTN* size, void* buffer) {
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  return file->Read(file, size, buffer);
}

EFI_STATUS FileWrite(EFI_FILE_PROTOCOL* file, UINTN* size, void* buffer) {
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  return file->Write(file, size, buffer);
}

EFI_STATUS FileClose(EFI_FILE_PROTOCOL* file) {
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  return file->Close(file);
}

EFI_STATUS FileDelete(EFI_FILE_PROTOCOL* file) {
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  return file->Delete(file);
}

EFI_STATUS FileSetPosition(EFI_FILE_PROTOCOL* file, UINT64 position) {
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  return file->SetPosition(file, position);
}

EFI_STATUS FileGetPosition(EFI_FILE_PROTOCOL* file, UINT64* position) {
  if (file == nullptr || position == nullptr) return EFI_INVALID_PARAMETER;
  return file->GetPosition(file, position);
}

EFI_STATUS FileFlush(EFI_FILE_PROTOCOL* file) {
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  return file->Flush(file);
}

EFI_STATUS FileWriteInfo(EFI_FILE_PROTOCOL* file, const EFI_FILE_INFO* info) {
  if (file == nullptr || info == nullptr) return EFI_INVALID_PARAMETER;
  return file->SetInfo(file, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID),
                       static_cast<UINTN>(info->Size), const_cast<EFI_FILE_INFO*>(info));
}

Pooled<EFI_FILE_INFO> FileReadInfo(EFI_FILE_PROTOCOL* file) {
  if (file == nullptr) return {};
  auto* info_type = const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID);
  UINTN size = 0;
  if (file->GetInfo(file, info_type, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  auto info = Pooled<EFI_FILE_INFO>::Adopt(PoolAllocZeroed(size));
  if (!info) return {};
  if (EFI_ERROR(file->GetInfo(file, info_type, &size, info.get()))) return {};
  return info;
}

Result<UINT64> FileGetSize(EFI_FILE_PROTOCOL* file) {
  if (file == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto info = FileReadInfo(file);
  if (!info) return Failure(EFI_DEVICE_ERROR);
  return info->FileSize;
}

Result<> FileIsDirectory(EFI_FILE_PROTOCOL* file) {
  if (file == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto info = FileReadInfo(file);
  if (!info) return Failure(EFI_INVALID_PARAMETER);
  if ((info->Attribute & EFI_FILE_DIRECTORY) == 0) return Failure(EFI_NOT_FOUND);
  return {};
}

Result<Pooled<EFI_FILE_INFO>> FileFindFirst(EFI_FILE_PROTOCOL* directory) {
  if (directory == nullptr) return Failure(EFI_INVALID_PARAMETER);
  TRY(FileIsDirectory(directory));
  auto entry = Pooled<EFI_FILE_INFO>::Adopt(PoolAllocZeroed(kDirectoryEntrySize));
  if (!entry) return Failure(EFI_OUT_OF_RESOURCES);
  TRY_STATUS(directory->SetPosition(directory, 0));
  UINTN size = kDirectoryEntrySize;
  TRY_STATUS(directory->Read(directory, &size, entry.get()));
  if (size == 0) return Failure(EFI_NOT_FOUND);
  return entry;
}

Result<bool> FileFindNext(EFI_FILE_PROTOCOL* directory, Pooled<EFI_FILE_INFO>& entry) {
  if (directory == nullptr || !entry) return Failure(EFI_INVALID_PARAMETER);
  UINTN size = kDirectoryEntrySize;
  TRY_STATUS(directory->Read(directory, &size, entry.get()));
  if (size == 0) {
    entry.Reset();
    return false;
  }
  return true;
}

namespace {

// A file-path node's name, copied out of the path to aligned memory.
Result<WideString> NameOf(ByteView data) {
  Buffer aligned = TRY(Buffer::CopyOf(data));
  const auto* units = reinterpret_cast<const CHAR16*>(aligned.data());
  size_t length = 0;
  while (length < data.size() / sizeof(CHAR16) && units[length] != 0) ++length;
  return WideString::From(WideView(units, length));
}

}  // namespace

Result<EFI_FILE_PROTOCOL*> OpenFileOfPath(DevicePathView path) {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.get());
  EFI_HANDLE device = nullptr;
  TRY_STATUS(
      boot->LocateDevicePath(GuidOf(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &remaining, &device));
  void* interface = nullptr;
  TRY_STATUS(boot->OpenProtocol(device, GuidOf(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &interface,
                                TheImageHandle(), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  const DevicePathView rest = TRY(ViewOfDevicePath(remaining));
  EFI_FILE_PROTOCOL* file = nullptr;
  TRY_STATUS(volume->OpenVolume(volume, &file));
  // Each directory on the way is closed once the next one is open, or the walk ends.
  for (const DevicePathNode node : rest.Nodes()) {
    // The name may lie at an odd address inside the path: it is read from an aligned copy.
    auto name = node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) ? NameOf(node.Data())
                                                              : Failure(EFI_UNSUPPORTED);
    EFI_FILE_PROTOCOL* next = nullptr;
    const EFI_STATUS opened =
        name ? file->Open(file, &next, const_cast<CHAR16*>(name->c_str()), EFI_FILE_MODE_READ, 0)
             : name.error();
    file->Close(file);
    if (EFI_ERROR(opened)) return Failure(opened);
    file = next;
  }
  return file;
}
