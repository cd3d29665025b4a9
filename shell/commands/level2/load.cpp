// load [-nc] file...: loads and starts driver images, then connects every controller unless
// -nc is given.
#include "base/services.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "uefi/loaded_image.h"

namespace {

constexpr WideView kNoConnect = u"-nc";
constexpr CommandOptionSpec kLoadOptions[] = {{kNoConnect, OptionFlag}};

void ConnectEverything(EFI_BOOT_SERVICES& boot) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(boot.LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return;
  for (UINTN index = 0; index < count; ++index) {
    (void)boot.ConnectController(handles[index], nullptr, nullptr, TRUE);
  }
  boot.FreePool(handles);
}

EFI_STATUS LoadDriverImage(WideView name, bool connect) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  auto text = WideString::From(name);
  if (!text) return EFI_OUT_OF_RESOURCES;
  EFI_DEVICE_PATH_PROTOCOL* path = ShellProtocol().GetDevicePathFromFilePath(text->c_str());
  if (path == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = boot.LoadImage(FALSE, TheImageHandle(), path, nullptr, 0, &image);
  boot.FreePool(path);
  if (EFI_ERROR(status)) {
    if (status == EFI_SECURITY_VIOLATION) (void)boot.UnloadImage(image);
    (void)Print(Level2::kNotAnImage, name);
    return status;
  }
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  (void)boot.HandleProtocol(image, &guid, reinterpret_cast<void**>(&loaded));
  if (loaded == nullptr || (loaded->ImageCodeType != EfiBootServicesCode &&
                            loaded->ImageCodeType != EfiRuntimeServicesCode)) {
    (void)Print(Level2::kNotADriver, name);
    (void)boot.Exit(image, EFI_INVALID_PARAMETER, 0, nullptr);
    return EFI_INVALID_PARAMETER;
  }
  status = boot.StartImage(image, nullptr, nullptr);
  if (EFI_ERROR(status)) {
    (void)Print(Level2::kStartFailed, name, status);
    return status;
  }
  (void)Print(Level2::kLoaded, name, loaded->ImageBase, status);
  if (connect) ConnectEverything(boot);
  return status;
}

SHELL_STATUS RunLoad(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() < 2) {
    (void)Print(Level2::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool connect = !arguments.HasOption(kNoConnect);
  SHELL_STATUS result = SHELL_SUCCESS;
  EFI_STATUS counted = EFI_SUCCESS;
  bool failed = false;
  for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
    OpenedFiles files;
    if (!files.Open(*word, EFI_FILE_MODE_READ)) {
      (void)Print(Level2::kFileNotFound, context.Name, *word);
      result = SHELL_NOT_FOUND;
      continue;
    }
    for (EFI_SHELL_FILE_INFO& file : files.Entries()) {
      const EFI_STATUS status = LoadDriverImage(ViewOf(file.FullName), connect);
      if (!failed) counted = status;
      failed = failed || EFI_ERROR(status);
    }
  }
  if (EFI_ERROR(counted) && result == SHELL_SUCCESS) return SHELL_DEVICE_ERROR;
  return result;
}

}  // namespace

constinit const CommandSpec kLoadCommand = {.Name = u"load",
                                            .Options = kLoadOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintLevel2Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunLoad};
