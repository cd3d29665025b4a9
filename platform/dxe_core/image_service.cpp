#include "platform/dxe_core/image_service.h"

#include <cstring>

#include "platform/dxe_core/device_path_walk.h"

namespace dxe {

Result<MemoryTypes> TypesFor(UINT16 subsystem) {
  switch (subsystem) {
    case EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION:
      return MemoryTypes{EfiLoaderCode, EfiLoaderData};
    case EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
      return MemoryTypes{EfiBootServicesCode, EfiBootServicesData};
    case EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER:
      return MemoryTypes{EfiRuntimeServicesCode, EfiRuntimeServicesData};
    default:
      return Failure(EFI_UNSUPPORTED);
  }
}

namespace {

// A copy of a path's first instance with an end node, or an empty buffer for no path.
Result<Buffer> CopyPath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return Buffer{};
  const size_t bytes = TRY(FirstInstanceBytes(path));
  Buffer copy = TRY(Buffer::Allocate(bytes + kDevicePathNodeHeaderBytes));
  std::memcpy(copy.data(), path, bytes);
  const uint8_t end[] = {kEndDevicePathType, kEndEntireDevicePathSubtype, 4, 0};
  std::memcpy(copy.data() + bytes, end, sizeof(end));
  return copy;
}

}  // namespace

ImageService::~ImageService() {
  for (Owned<Image>& image : images_) {
    if (image->exit_data != nullptr) (void)memory_.FreePool(image->exit_data);
  }
}

ImageService::Image* ImageService::Find(EFI_HANDLE handle) const {
  if (handle == nullptr) return nullptr;
  for (const Owned<Image>& image : images_) {
    if (image->handle == handle) return image.get();
  }
  return nullptr;
}

EFI_LOADED_IMAGE_PROTOCOL* ImageService::LoadedImage(EFI_HANDLE handle) {
  Image* image = Find(handle);
  return image != nullptr ? &image->loaded : nullptr;
}

Result<Owned<ImageService::Image>> ImageService::Describe(const LoadedPeImage& pe,
                                                          EFI_HANDLE parent,
                                                          EFI_DEVICE_PATH_PROTOCOL* path) {
  const MemoryTypes types = TRY(TypesFor(pe.subsystem));
  Owned<Image> image = TRY(Owned<Image>::Make());
  image->pe = pe;
  image->device_path = TRY(CopyPath(path));
  EFI_HANDLE device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* file_part = path;
  if (path != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL* rest = path;
    if (handles_.LocateDevicePath(&kDevicePathProtocolGuid, &rest, &device)) file_part = rest;
  }
  image->file_path = TRY(CopyPath(file_part));
  image->loaded = {
      .Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION,
      .ParentHandle = parent,
      .SystemTable = system_table_,
      .DeviceHandle = device,
      .FilePath = image->file_path.empty()
                      ? nullptr
                      : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image->file_path.data()),
      .Reserved = nullptr,
      .LoadOptionsSize = 0,
      .LoadOptions = nullptr,
      .ImageBase = memory_.Pages().Memory().Pointer(pe.base, pe.size),
      .ImageSize = pe.size,
      .ImageCodeType = types.code,
      .ImageDataType = types.data,
      .Unload = nullptr,
  };
  return image;
}

Result<> ImageService::Publish(Image& image) {
  const ProtocolInterfacePair pairs[] = {
      {&EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loaded},
      {&EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
       image.device_path.empty() ? nullptr : image.device_path.data()},
  };
  EFI_HANDLE handle = nullptr;
  TRY(handles_.InstallMultiple(&handle, pairs));
  image.handle = handle;
  return {};
}

Result<EFI_HANDLE> ImageService::AddRunningImage(EFI_PHYSICAL_ADDRESS base, UINT64 size,
                                                 UINT16 subsystem) {
  const LoadedPeImage pe = {base, 0, size, nullptr, subsystem};
  Owned<Image> image = TRY(Describe(pe, nullptr, nullptr));
  image->started = true;
  TRY(images_.Reserve(images_.size() + 1));
  TRY(Publish(*image));
  const EFI_HANDLE handle = image->handle;
  (void)images_.Append(std::move(image));
  return handle;
}

Result<> ImageService::LoadImage(BOOLEAN boot_policy, EFI_HANDLE parent,
                                 EFI_DEVICE_PATH_PROTOCOL* path, void* source, UINTN source_size,
                                 EFI_HANDLE* image_handle) {
  if (image_handle == nullptr || Find(parent) == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (loader_ == nullptr) return Failure(EFI_UNSUPPORTED);
  Buffer file;
  ByteView bytes;
  if (source != nullptr) {
    bytes = BytesAt(source, source_size);
  } else {
    if (path == nullptr || reader_ == nullptr) return Failure(EFI_NOT_FOUND);
    file = TRY(reader_->Read(boot_policy != FALSE, path));
    bytes = file.View();
  }
  if (authority_ != nullptr) TRY(authority_->Authorize(boot_policy != FALSE, path, bytes));
  // The pages go back unless the image is published.
  struct LoadedPages {
    MemoryServices& memory;
    ImageLoader& loader;
    LoadedPeImage pe;
    bool kept = false;
    ~LoadedPages() {
      if (kept) return;
      loader.Unloading(pe);
      (void)memory.FreePages(pe.base, pe.pages);
    }
  } loaded{memory_, *loader_, TRY(loader_->Load(bytes, memory_))};
  Owned<Image> image = TRY(Describe(loaded.pe, parent, path));
  TRY(images_.Reserve(images_.size() + 1));
  TRY(Publish(*image));
  image->owns_pages = true;
  loaded.kept = true;
  *image_handle = image->handle;
  (void)images_.Append(std::move(image));
  return {};
}

EFI_STATUS ImageService::StartImage(EFI_HANDLE handle, UINTN* exit_data_size, CHAR16** exit_data) {
  Image* image = Find(handle);
  if (image == nullptr || image->started || image->pe.entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  image->started = true;
  image->exit_data = nullptr;
  image->exit_data_size = 0;
  Image* const caller = running_;
  const EFI_TPL tpl = events_.CurrentTpl();
  JumpBuffer jump;
  image->jump = &jump;
  running_ = image;
  if (DxeSetJump(&jump) == 0) {
    image->exit_status = image->pe.entry(image->handle, system_table_);
  }
  // Here either way: the entry point returned, or Exit jumped back.
  running_ = caller;
  image->jump = nullptr;
  if (events_.CurrentTpl() > tpl) events_.RestoreTpl(tpl);

  const EFI_STATUS status = image->exit_status;
  if (exit_data_size != nullptr && exit_data != nullptr) {
    *exit_data_size = image->exit_data_size;
    *exit_data = image->exit_data;
  } else if (image->exit_data != nullptr) {
    (void)memory_.FreePool(image->exit_data);
  }
  image->exit_data = nullptr;
  image->exit_data_size = 0;
  // An application is done when it returns; a driver stays unless it failed.
  if (EFI_ERROR(status) || image->pe.subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION) {
    Remove(image);
  }
  return status;
}

Result<> ImageService::Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN exit_data_size,
                            CHAR16* exit_data) {
  Image* image = Find(handle);
  if (image == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (!image->started) {
    Remove(image);
    return {};
  }
  if (image != running_ || image->jump == nullptr) return Failure(EFI_INVALID_PARAMETER);
  image->exit_status = status;
  if (exit_data_size != 0 && exit_data != nullptr) {
    void* copy = nullptr;
    if (memory_.AllocatePool(EfiBootServicesData, exit_data_size, &copy).has_value()) {
      std::memcpy(copy, exit_data, exit_data_size);
      image->exit_data = static_cast<CHAR16*>(copy);
      image->exit_data_size = exit_data_size;
    }
  }
  // Nothing with a destructor may be alive in this frame: the jump leaves it.
  DxeLongJump(image->jump, 1);
}

Result<> ImageService::UnloadImage(EFI_HANDLE handle) {
  Image* image = Find(handle);
  if (image == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (image->started) {
    if (image->loaded.Unload == nullptr || image == running_) return Failure(EFI_UNSUPPORTED);
    TRY_STATUS(image->loaded.Unload(handle));
    // The unload function may itself have taken the image apart.
    image = Find(handle);
    if (image == nullptr) return {};
  }
  Remove(image);
  return {};
}

bool ImageService::TakeApart(Image& image) {
  handles_.CloseAllOpenedBy(image.handle);
  const ProtocolInterfacePair pairs[] = {
      {&EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loaded},
      {&EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
       image.device_path.empty() ? nullptr : image.device_path.data()},
  };
  const bool removed = handles_.UninstallMultiple(image.handle, pairs).has_value();
  if (image.owns_pages) {
    if (loader_ != nullptr) loader_->Unloading(image.pe);
    (void)memory_.FreePages(image.pe.base, image.pe.pages);
    image.owns_pages = false;
  }
  return removed;
}

void ImageService::Remove(Image* image) {
  // A record that is still installed somewhere stays, so nothing points at freed memory.
  if (!TakeApart(*image)) return;
  if (image->exit_data != nullptr) (void)memory_.FreePool(image->exit_data);
  for (size_t index = 0; index < images_.size(); ++index) {
    if (images_[index].get() == image) {
      images_.Erase(index);
      return;
    }
  }
}

}  // namespace dxe
