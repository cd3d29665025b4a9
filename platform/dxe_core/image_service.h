// Image services: LoadImage, StartImage, Exit and UnloadImage.
//
// Reading and relocating a PE/COFF file is the loader's job, behind a narrow interface; this
// class gives each loaded image its handle and loaded-image protocols, runs it, and takes it
// apart again. StartImage saves a jump point before it enters the image, so Exit can return to
// it from any depth of the image's own calls.
#pragma once

#include "base/buffer.h"
#include "base/bytes.h"
#include "platform/dxe_core/handle_database.h"
#include "platform/dxe_core/jump.h"
#include "platform/dxe_core/memory_services.h"
#include "uefi/loaded_image.h"

namespace dxe {

// What a loader made of a file: the pages it lies in and how to enter it.
struct LoadedPeImage {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 pages;  // allocated by the loader through the memory services; freed by the core
  UINT64 size;   // bytes of the image in memory
  EFI_IMAGE_ENTRY_POINT entry;
  UINT16 subsystem;  // EFI_IMAGE_SUBSYSTEM_EFI_*
};

// The memory types of an image's code and data, by its subsystem (EFI_IMAGE_SUBSYSTEM_EFI_*);
// EFI_UNSUPPORTED for a subsystem the core does not run.
struct MemoryTypes {
  EFI_MEMORY_TYPE code;
  EFI_MEMORY_TYPE data;
};
Result<MemoryTypes> TypesFor(UINT16 subsystem);

class ImageLoader {
 public:
  // Checks the file, loads it into pages of the memory types its subsystem calls for, relocates
  // it for where it landed and returns where it lies. Frees what it took when it fails.
  virtual Result<LoadedPeImage> Load(ByteView file, MemoryServices& memory) = 0;
  // Told before the core frees the pages of an image this loader loaded, so that it can forget
  // what it kept about the image.
  virtual void Unloading(const LoadedPeImage& image) { (void)image; }

 protected:
  ~ImageLoader() = default;
};

// Finds the file behind a device path when LoadImage is given no buffer.
class ImageFileReader {
 public:
  virtual Result<Buffer> Read(bool boot_policy, const EFI_DEVICE_PATH_PROTOCOL* path) = 0;

 protected:
  ~ImageFileReader() = default;
};

// Judges a file before LoadImage loads it: EFI_SECURITY_VIOLATION or EFI_ACCESS_DENIED refuse.
class ImageAuthority {
 public:
  virtual Result<> Authorize(bool boot_policy, const EFI_DEVICE_PATH_PROTOCOL* path,
                             ByteView file) = 0;

 protected:
  ~ImageAuthority() = default;
};

class ImageService {
 public:
  ImageService(HandleDatabase& handles, MemoryServices& memory, EventService& events)
      : handles_(handles), memory_(memory), events_(events) {}
  ImageService(const ImageService&) = delete;
  ImageService& operator=(const ImageService&) = delete;
  ~ImageService();

  void SetLoader(ImageLoader* loader) { loader_ = loader; }
  void SetFileReader(ImageFileReader* reader) { reader_ = reader; }
  void SetAuthority(ImageAuthority* authority) { authority_ = authority; }
  void SetSystemTable(EFI_SYSTEM_TABLE* table) { system_table_ = table; }

  // The handle of an image that was loaded before the core could do it: the core itself. It is
  // the parent of the first images the core loads.
  Result<EFI_HANDLE> AddRunningImage(EFI_PHYSICAL_ADDRESS base, UINT64 size, UINT16 subsystem);

  Result<> LoadImage(BOOLEAN boot_policy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path,
                     void* source, UINTN source_size, EFI_HANDLE* image);
  // The image's own status, a warning included, or the failure to start it.
  EFI_STATUS StartImage(EFI_HANDLE image, UINTN* exit_data_size, CHAR16** exit_data);
  Result<> Exit(EFI_HANDLE image, EFI_STATUS status, UINTN exit_data_size, CHAR16* exit_data);
  Result<> UnloadImage(EFI_HANDLE image);

  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage(EFI_HANDLE image);

 private:
  struct Image {
    EFI_HANDLE handle;
    EFI_LOADED_IMAGE_PROTOCOL loaded;
    Buffer device_path;  // the full path, behind the loaded-image device path protocol
    Buffer file_path;    // the part after the device, behind loaded.FilePath
    LoadedPeImage pe;
    bool started;
    bool owns_pages;
    JumpBuffer* jump;  // while it runs
    EFI_STATUS exit_status;
    UINTN exit_data_size;
    CHAR16* exit_data;
  };

  Image* Find(EFI_HANDLE handle) const;
  Result<Owned<Image>> Describe(const LoadedPeImage& pe, EFI_HANDLE parent,
                                EFI_DEVICE_PATH_PROTOCOL* path);
  Result<> Publish(Image& image);
  // Removes the image's handle, records and pages; false when something would not let go.
  bool TakeApart(Image& image);
  void Remove(Image* image);

  HandleDatabase& handles_;
  MemoryServices& memory_;
  EventService& events_;
  ImageLoader* loader_ = nullptr;
  ImageFileReader* reader_ = nullptr;
  ImageAuthority* authority_ = nullptr;
  EFI_SYSTEM_TABLE* system_table_ = nullptr;
  Vector<Owned<Image>> images_;
  Image* running_ = nullptr;
};

}  // namespace dxe
