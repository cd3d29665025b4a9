// Booting one load option: it is published as BootCurrent, the platform is told that a boot
// begins, drivers are repaired, the memory-type bins for the next boot adapted, and the image
// behind the option's path is found, loaded and started. This is where control passes from the
// firmware to an operating-system loader.
#pragma once

#include "base/load_option/load_option.h"
#include "ui/setup/lib/memory_types.h"

// The optional data of every option that the enumeration made; it is not handed to the image.
inline constexpr EFI_GUID kEnumeratedOptionMark = {
    0x8108AC4E, 0x9F11, 0x4D59, {0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2}};
bool IsEnumeratedOptionMark(ByteView optional_data);

struct BootSettings {
  MemoryTypeSettings memory_types;
};

// Boots the option and leaves the outcome in its Status (with the image's exit data):
// EFI_INVALID_PARAMETER for an option without a path or not of the boot type, EFI_UNSUPPORTED
// for a legacy (BIOS boot specification) path, EFI_NOT_FOUND when no image was found behind it,
// otherwise what loading and starting the image gave. Returns only when the image does.
void BootOneOption(BootLoadOption& option, const BootSettings& settings = {});

// The file behind a full device path: a file of a firmware volume (its PE32 section, or the
// whole file), a file of a file system, or what a load-file device delivers. Pool memory.
struct LoadedFile {
  Pooled<UINT8> data;
  UINTN size = 0;
  ByteView View() const { return {data.get(), size}; }
};
Result<LoadedFile> LoadOptionFile(DevicePathView full_path);

// True for a PE/COFF image of an EFI application.
bool IsEfiApplicationImage(ByteView image);
