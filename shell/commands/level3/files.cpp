// touch and type: a file's times set to now, and a file shown on standard output.
#include "base/buffer.h"
#include "base/services.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level3/level3.h"
#include "shell/commands/level3/level3_messages.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kRecursive = u"-r";
constexpr WideView kAscii = u"-a";
constexpr WideView kUnicode = u"-u";
constexpr CommandOptionSpec kTouchOptions[] = {{kRecursive, OptionFlag}};
constexpr CommandOptionSpec kTypeOptions[] = {{kAscii, OptionFlag}, {kUnicode, OptionFlag}};

constexpr size_t kTypeBlock = 4096;

EFI_SHELL_PROTOCOL& Shell() { return *TheShellInterfaces().shell; }

bool IsDirectory(const EFI_FILE_INFO& info) { return (info.Attribute & EFI_FILE_DIRECTORY) != 0; }

EFI_STATUS TouchFileByHandle(WideView name, SHELL_FILE_HANDLE handle, bool recursive) {
  Pooled<EFI_FILE_INFO> info = Pooled<EFI_FILE_INFO>::Adopt(Shell().GetFileInfo(handle));
  if (!info) {
    (void)Print(Level3::kCannotOpenFile, u"touch", name);
    return EFI_DEVICE_ERROR;
  }
  if ((info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    (void)Print(Level3::kCannotOpenFile, u"touch", name);
    return EFI_ACCESS_DENIED;
  }
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  const EFI_STATUS clock = runtime != nullptr && runtime->GetTime != nullptr
                               ? runtime->GetTime(&info->ModificationTime, nullptr)
                               : EFI_UNSUPPORTED;
  EFI_STATUS status = EFI_SUCCESS;
  if (EFI_ERROR(clock)) {
    // Without a clock the file keeps its times; what lies below it is still touched.
    (void)Print(Level3::kStatus, u"touch", clock);
  } else {
    info->LastAccessTime = info->ModificationTime;
    status = Shell().SetFileInfo(handle, info.get());
    if (EFI_ERROR(status)) {
      (void)Print(Level3::kCannotOpenFile, u"touch", name);
      return status;
    }
  }
  if (!IsDirectory(*info) || !recursive) return status;
  EFI_SHELL_FILE_INFO* children = nullptr;
  if (EFI_ERROR(Shell().FindFilesInDir(handle, &children))) return EFI_INVALID_PARAMETER;
  if (children == nullptr) return status;
  for (EFI_SHELL_FILE_INFO& child : FileEntries(children)) {
    if (EFI_ERROR(status)) break;
    if (IsDotEntry(child)) continue;
    // A child is named after its parent, which the walk knows for certain.
    WideString path;
    if (!path.Append(name) || !path.Append(u'\\') || !path.Append(ViewOf(child.FileName))) {
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    SHELL_FILE_HANDLE opened = nullptr;
    if (EFI_ERROR(Shell().OpenFileByName(path.c_str(), &opened,
                                         EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
      (void)Print(Level3::kCannotOpenFile, u"touch", path.View());
      status = EFI_ACCESS_DENIED;
      break;
    }
    status = TouchFileByHandle(path, opened, true);
    (void)Shell().CloseFile(opened);
  }
  if (EFI_ERROR(Shell().FreeFileList(&children))) status = EFI_INVALID_PARAMETER;
  return status;
}

SHELL_STATUS RunTouch(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() < 2) {
    (void)Print(Level3::kTooFewArguments, u"touch");
    return SHELL_INVALID_PARAMETER;
  }
  const bool recursive = arguments.HasOption(kRecursive);
  SHELL_STATUS result = SHELL_SUCCESS;
  for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
    OpenedFiles files;
    if (!files.Open(*word, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)) {
      (void)Print(Level3::kInvalidArgument, u"touch", *word);
      result = SHELL_NOT_FOUND;
      break;
    }
    if (result != SHELL_SUCCESS) continue;
    if (files.Entries().empty()) {
      (void)Print(Level3::kFileNotFound, u"touch", *word);
      continue;
    }
    for (EFI_SHELL_FILE_INFO& file : files.Entries()) {
      if (ExecutionBreakPending()) break;
      if (EFI_ERROR(file.Status)) {
        (void)Print(Level3::kCannotOpenFile, u"touch", file.FileName);
        result = SHELL_NOT_FOUND;
        continue;
      }
      const EFI_STATUS status = TouchFileByHandle(ViewOf(file.FullName), file.Handle, recursive);
      if (EFI_ERROR(status) && status != EFI_ACCESS_DENIED) {
        (void)Print(Level3::kCannotOpenFile, u"touch", file.FileName);
        result = SHELL_NOT_FOUND;
      }
    }
  }
  return ExecutionBreakPending() ? SHELL_ABORTED : result;
}

// Prints one block of a file; `previous` is the character before it, for line ends.
void PrintBlock(ByteView block, bool unicode, bool first_block) {
  if (!unicode) {
    for (size_t at = 0; at < block.size(); ++at) {
      const UINT8 byte = block[at];
      if (byte == 0x0A) {
        (void)PrintFormat(at > 0 && block[at - 1] == 0x0D ? u"\n" : u"\r\n");
      } else if (byte == 0x0D || (byte >= 0x20 && byte <= 0x7E)) {
        (void)PrintFormat(u"%c", static_cast<CHAR16>(byte));
      } else {
        (void)PrintFormat(u"%c", u'.');
      }
    }
    return;
  }
  size_t at = first_block && block.size() >= 2 && block[0] == 0xFF && block[1] == 0xFE ? 2 : 0;
  CHAR16 previous = 0;
  for (; at + 1 < block.size(); at += 2) {
    const CHAR16 character = static_cast<CHAR16>(block[at] | (block[at + 1] << 8));
    if (character == u'\n') {
      (void)PrintFormat(previous == u'\r' ? u"\n" : u"\r\n");
    } else if (character == u'\r' || character > 0x1F) {
      (void)PrintFormat(u"%c", character);
    } else {
      (void)PrintFormat(u"%c", u'.');
    }
    previous = character;
  }
}

SHELL_STATUS TypeFile(EFI_SHELL_FILE_INFO& file, bool ascii, bool unicode) {
  auto buffer = Buffer::Allocate(kTypeBlock);
  if (!buffer) {
    (void)Print(Level3::kOperationFailed, u"type", file.FileName);
    return SHELL_INVALID_PARAMETER;
  }
  (void)MappedSetPosition(file.Handle, 0);
  bool first = true;
  bool failed = false;
  for (;;) {
    std::fill(buffer->data(), buffer->data() + kTypeBlock, UINT8{0});
    UINTN size = kTypeBlock;
    if (!MappedReadFile(file.Handle, &size, buffer->data())) {
      failed = true;
      break;
    }
    const ByteView block = buffer->View().first(size);
    if (first && !ascii && !unicode) {
      unicode = size >= 2 && block[0] == 0xFF && block[1] == 0xFE;
    }
    PrintBlock(block, unicode, first);
    first = false;
    if (size != kTypeBlock || ExecutionBreakPending()) break;
  }
  (void)PrintFormat(u"\r\n");
  if (failed) {
    (void)Print(Level3::kOperationFailed, u"type", file.FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunType(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const bool ascii = arguments.HasOption(kAscii);
  const bool unicode = arguments.HasOption(kUnicode);
  if (ascii && unicode) {
    (void)Print(Level3::kInvalidArgument, u"type", u"-a & -u");
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.CountPositionalValues() < 2) {
    (void)Print(Level3::kTooFewArguments, u"type");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
    OpenedFiles files;
    if (!files.Open(*word, EFI_FILE_MODE_READ)) {
      (void)Print(Level3::kCannotOpenFile, u"type", *word);
      result = SHELL_NOT_FOUND;
      break;
    }
    if (result != SHELL_SUCCESS) continue;
    if (files.Entries().empty()) {
      (void)Print(Level3::kFileNotFound, u"type", *word);
      continue;
    }
    for (EFI_SHELL_FILE_INFO& file : files.Entries()) {
      if (ExecutionBreakPending()) break;
      if (EFI_ERROR(file.Status)) {
        (void)Print(Level3::kCannotOpenFile, u"type", file.FileName);
        result = SHELL_NOT_FOUND;
        continue;
      }
      if (file.Info != nullptr && IsDirectory(*file.Info)) {
        (void)Print(Level3::kIsDirectory, u"type", file.FileName);
        result = SHELL_NOT_FOUND;
        continue;
      }
      const SHELL_STATUS typed = TypeFile(file, ascii, unicode);
      if (typed != SHELL_SUCCESS) result = typed;
    }
  }
  return ExecutionBreakPending() ? SHELL_ABORTED : result;
}

}  // namespace

constinit const CommandSpec kTouchCommand = {.Name = u"touch",
                                             .Options = kTouchOptions,
                                             .AllowNumbers = false,
                                             .UnknownOption = PrintLevel3Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunTouch};
constinit const CommandSpec kTypeCommand = {.Name = u"type",
                                            .Options = kTypeOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintLevel3Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunType};
