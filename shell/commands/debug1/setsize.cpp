// setsize size file [file ...]: sets the size of each file, creating the missing ones.
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"
#include "uefi/file.h"

namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// SHELL_SUCCESS, or the command's status after its message.
SHELL_STATUS ResizeFile(CommandContext& context, WideView word, bool first, UINT64 size) {
  auto handle = OpenFileByPath(word, kReadWrite, 0);
  if (!handle) handle = OpenFileByPath(word, kReadWrite | EFI_FILE_MODE_CREATE, 0);
  if (!handle) {
    if (first) {
      (void)Print(Debug1::kFileNotSpecified, context.Name);
    } else {
      (void)Print(Debug1::kCannotOpenFile, context.Name, word);
    }
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS status = SHELL_SUCCESS;
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(*handle);
  if (!info) {
    (void)Print(Debug1::kUnableToChangeSize, context.Name, word);
    status = SHELL_INVALID_PARAMETER;
  } else {
    info->FileSize = size;
    const EFI_STATUS set = TheShellInterfaces().files.SetFileInfo(*handle, info.get());
    if (set == EFI_VOLUME_FULL) {
      (void)Print(Debug1::kVolumeFull, context.Name);
      status = SHELL_VOLUME_FULL;
    } else if (EFI_ERROR(set)) {
      (void)Print(Debug1::kUnableToChangeSize, context.Name, word);
      status = SHELL_INVALID_PARAMETER;
    } else {
      (void)Print(Debug1::kSizeChanged, word);
    }
  }
  if (!MappedCloseFile(*handle) && status == SHELL_SUCCESS) status = SHELL_DEVICE_ERROR;
  return status;
}

SHELL_STATUS RunSetSize(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() < 3) {
    (void)Print(Debug1::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const WideView size_word = *arguments.GetPositionalValue(1);
  auto size = LooksLikeNumber(size_word, {}) ? ParseNumberText(size_word, {})
                                             : Result<UINT64>(Failure(EFI_INVALID_PARAMETER));
  if (!size) {
    (void)Print(Debug1::kValidSizeRequired, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  for (size_t position = 2; auto word = arguments.GetPositionalValue(position); ++position) {
    const SHELL_STATUS status = ResizeFile(context, *word, position == 2, *size);
    if (status != SHELL_SUCCESS) return status;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kSetSizeCommand = {.Name = u"setsize",
                                               .Options = {},
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDebug1Unknown,
                                               .ParseFailed = Debug1ParseFailed,
                                               .Run = RunSetSize};
