// loadpcirom [-nc] romfile [romfile ...]: loads and starts the UEFI drivers of PCI option-ROM
// image files, compressed or not, then connects every controller so that they can bind.

#include "base/device_path/device_path.h"
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/commands/debug1/rom_images.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"
#include "uefi/decompress.h"
#include "uefi/file.h"

namespace {

constexpr WideView kNoConnect = u"-nc";
constexpr CommandOptionSpec kLoadPciRomOptions[] = {{kNoConnect, OptionFlag}};

// The name the image gets in its device path, "file[index]", with the terminator.
constexpr size_t kMaxImageName = 280;

// The driver's PE image: the ROM's own bytes, or the decompressed ones.
Result<Buffer> ExpandDriver(const RomDriver& driver) {
  if (!driver.compressed) return Buffer::CopyOf(driver.bytes);
  auto* decompress = FindProtocol<EFI_DECOMPRESS_PROTOCOL>(EFI_DECOMPRESS_PROTOCOL_GUID);
  if (decompress == nullptr) return Failure(EFI_NOT_FOUND);
  const auto source_size = static_cast<UINT32>(driver.bytes.size());
  auto* source = const_cast<UINT8*>(driver.bytes.data());
  UINT32 destination_size = 0, scratch_size = 0;
  TRY_STATUS(
      decompress->GetInfo(decompress, source, source_size, &destination_size, &scratch_size));
  Buffer destination = TRY(Buffer::Zeroed(destination_size));
  Buffer scratch = TRY(Buffer::Zeroed(scratch_size));
  TRY_STATUS(decompress->Decompress(decompress, source, source_size, destination.data(),
                                    destination_size, scratch.data(), scratch_size));
  return destination;
}

// Loads and starts one driver; true when it started.
bool StartDriver(WideView file_name, const RomDriver& driver) {
  auto image = ExpandDriver(driver);
  if (!image) return false;
  WideString name;
  if (!name.Append(file_name) || !name.Append(u'[')) return false;
  CHAR16 digits[12];
  size_t count = 0;
  for (UINT32 value = driver.index; count == 0 || value != 0; value /= 10) {
    digits[count++] = static_cast<CHAR16>(u'0' + value % 10);
  }
  while (count > 0) {
    if (!name.Append(digits[--count])) return false;
  }
  if (!name.Append(u']')) return false;
  if (name.View().size() >= kMaxImageName) name.Truncate(kMaxImageName - 1);
  Pooled<EFI_DEVICE_PATH_PROTOCOL> path = BuildFileDevicePath(nullptr, name.c_str());

  EFI_BOOT_SERVICES* boot = TheBootServices();
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS loaded =
      boot->LoadImage(TRUE, TheImageHandle(), path.get(), image->data(), image->size(), &handle);
  if (EFI_ERROR(loaded)) {
    if (loaded == EFI_SECURITY_VIOLATION && handle != nullptr) (void)boot->UnloadImage(handle);
    (void)Print(Debug1::kImageLoadFailed, u"loadpcirom", file_name, driver.index);
    return false;
  }
  if (EFI_ERROR(boot->StartImage(handle, nullptr, nullptr))) {
    (void)Print(Debug1::kImageStartFailed, u"loadpcirom", file_name, driver.index);
    return false;
  }
  return true;
}

// Success when at least one driver of the ROM started.
EFI_STATUS LoadRomImages(ByteView rom, WideView file_name) {
  const RomWalk walk = WalkRomImages(rom);
  EFI_STATUS result = EFI_NOT_FOUND;
  for (const RomDriver& driver : walk.drivers) {
    if (StartDriver(file_name, driver)) result = EFI_SUCCESS;
  }
  if (walk.corrupt) {
    (void)Print(Debug1::kImageCorrupt, u"loadpcirom", file_name, walk.corrupt_index);
  }
  return result;
}

// The status of a file that could not be handled, or SHELL_SUCCESS.
SHELL_STATUS LoadRomFile(CommandContext& context, const EFI_SHELL_FILE_INFO& file) {
  const WideView name = ViewOf(file.FullName);
  if (EFI_ERROR(file.Status) || file.Handle == nullptr) {
    (void)Print(Debug1::kCannotOpenFile, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  if (file.Info != nullptr && (file.Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    (void)Print(Debug1::kDirectoriesNotPermitted, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  auto size = MappedGetFileSize(file.Handle);
  auto rom = size && *size <= SIZE_MAX ? Buffer::Zeroed(static_cast<size_t>(*size))
                                       : Result<Buffer>(Failure(EFI_OUT_OF_RESOURCES));
  if (!rom) {
    (void)Print(Debug1::kOutOfMemory, context.Name);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN read = rom->size();
  if (read != 0 && (!MappedReadFile(file.Handle, &read, rom->data()) || read != rom->size())) {
    (void)Print(Debug1::kReadFileError, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  (void)Print(Debug1::kImageLoadResult, name, LoadRomImages(rom->View(), name));
  return SHELL_SUCCESS;
}

void ConnectAllControllers() {
  auto handles = HandleList::Locate(nullptr);
  if (!handles) return;
  for (EFI_HANDLE handle : handles->Handles()) {
    if (ExecutionBreakPending()) return;
    (void)TheBootServices()->ConnectController(handle, nullptr, nullptr, TRUE);
  }
}

SHELL_STATUS LoadFiles(CommandContext& context, EFI_SHELL_FILE_INFO*& list) {
  for (size_t position = 1; auto word = context.Arguments.GetPositionalValue(position);
       ++position) {
    if (!OpenFilesByPattern(*word, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, list)) {
      (void)Print(Debug1::kCannotOpenFile, context.Name, *word);
      return SHELL_ACCESS_DENIED;
    }
  }
  if (list == nullptr || list->Link.ForwardLink == &list->Link) {
    (void)Print(Debug1::kFileNotSpecified, context.Name);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS status = SHELL_SUCCESS;
  for (EFI_LIST_ENTRY* link = list->Link.ForwardLink; link != &list->Link;
       link = link->ForwardLink) {
    if (ExecutionBreakPending()) break;
    const SHELL_STATUS file_status =
        LoadRomFile(context, *reinterpret_cast<EFI_SHELL_FILE_INFO*>(link));
    if (file_status != SHELL_SUCCESS) status = file_status;
  }
  return status;
}

SHELL_STATUS RunLoadPciRom(CommandContext& context) {
  if (context.Arguments.CountPositionalValues() < 2) {
    (void)Print(Debug1::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO* list = nullptr;
  const SHELL_STATUS status = LoadFiles(context, list);
  if (list != nullptr) (void)CloseFileList(list);
  if (!context.Arguments.HasOption(kNoConnect)) ConnectAllControllers();
  return status;
}

}  // namespace

constinit const CommandSpec kLoadPciRomCommand = {.Name = u"loadpcirom",
                                                  .Options = kLoadPciRomOptions,
                                                  .AllowNumbers = false,
                                                  .UnknownOption = PrintDebug1Unknown,
                                                  .ParseFailed = Debug1ParseFailed,
                                                  .Run = RunLoadPciRom};
