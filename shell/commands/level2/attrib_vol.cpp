// attrib [+a|-a] [+s|-s] [+h|-h] [+r|-r] [file...] and vol [fs] [-n label | -d]: the attributes
// of files and the label of a volume.
#include <cstring>

#include "base/buffer.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/shell_library.h"

namespace {

struct AttributeOption {
  WideView add;
  WideView remove;
  UINT64 bit;
};

constexpr AttributeOption kAttributeOptions[] = {{u"+a", u"-a", EFI_FILE_ARCHIVE},
                                                 {u"+s", u"-s", EFI_FILE_SYSTEM},
                                                 {u"+h", u"-h", EFI_FILE_HIDDEN},
                                                 {u"+r", u"-r", EFI_FILE_READ_ONLY}};

constexpr CommandOptionSpec kAttribOptions[] = {
    {u"+a", OptionFlag}, {u"-a", OptionFlag}, {u"+s", OptionFlag}, {u"-s", OptionFlag},
    {u"+h", OptionFlag}, {u"-h", OptionFlag}, {u"+r", OptionFlag}, {u"-r", OptionFlag}};

constexpr WideView kDeleteLabel = u"-d";
constexpr WideView kNewLabel = u"-n";
constexpr CommandOptionSpec kVolOptions[] = {{kDeleteLabel, OptionFlag}, {kNewLabel, OptionValue}};

CHAR16 Letter(UINT64 attributes, UINT64 bit, CHAR16 letter) {
  return (attributes & bit) != 0 ? letter : u' ';
}

SHELL_STATUS ShowAttributes(CommandContext& context, WideView word) {
  OpenedFiles files;
  if (!files.Open(word, EFI_FILE_MODE_READ)) {
    (void)Print(Level2::kCannotOpenFile, context.Name, word);
    return SHELL_NOT_FOUND;
  }
  for (EFI_SHELL_FILE_INFO& file : files.Entries()) {
    if (ExecutionBreakPending()) return SHELL_ABORTED;
    const UINT64 attributes = file.Info != nullptr ? file.Info->Attribute : 0;
    (void)Print(Level2::kAttributes, Letter(attributes, EFI_FILE_DIRECTORY, u'D'),
                Letter(attributes, EFI_FILE_ARCHIVE, u'A'),
                Letter(attributes, EFI_FILE_SYSTEM, u'S'),
                Letter(attributes, EFI_FILE_HIDDEN, u'H'),
                Letter(attributes, EFI_FILE_READ_ONLY, u'R'), file.FileName);
  }
  if (!files.Close()) {
    (void)Print(Level2::kCannotCloseFile, context.Name, word);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ChangeAttributes(CommandContext& context, WideView word, UINT64 add, UINT64 remove) {
  // Read mode: a read-only file opens only so, and its attributes still change.
  OpenedFiles files;
  if (!files.Open(word, EFI_FILE_MODE_READ)) {
    (void)Print(Level2::kCannotOpenFile, context.Name, word);
    return SHELL_NOT_FOUND;
  }
  EFI_SHELL_PROTOCOL& shell = ShellProtocol();
  for (EFI_SHELL_FILE_INFO& file : files.Entries()) {
    if (IsDotEntry(file)) continue;
    Pooled<EFI_FILE_INFO> info = Pooled<EFI_FILE_INFO>::Adopt(shell.GetFileInfo(file.Handle));
    if (!info) {
      (void)Print(Level2::kFileAccessError, context.Name, word);
      return SHELL_ACCESS_DENIED;
    }
    // Times left zero stay as they are: only the attributes change.
    info->CreateTime = {};
    info->LastAccessTime = {};
    info->ModificationTime = {};
    // A read-only file takes no other change until that bit is gone.
    if ((remove & EFI_FILE_READ_ONLY) != 0 && (info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      info->Attribute &= ~EFI_FILE_READ_ONLY;
      if (EFI_ERROR(TheShellInterfaces().files.SetFileInfo(file.Handle, info.get()))) {
        (void)Print(Level2::kFileAccessError, context.Name, word);
        return SHELL_ACCESS_DENIED;
      }
    }
    info->Attribute = (info->Attribute & ~remove) | add;
    if (EFI_ERROR(TheShellInterfaces().files.SetFileInfo(file.Handle, info.get()))) {
      (void)Print(Level2::kFileAccessError, context.Name, word);
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunAttrib(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  UINT64 add = 0;
  UINT64 remove = 0;
  for (const AttributeOption& option : kAttributeOptions) {
    if (arguments.HasOption(option.add)) add |= option.bit;
    if (arguments.HasOption(option.remove)) remove |= option.bit;
  }
  const size_t words = arguments.CountPositionalValues();
  SHELL_STATUS result = SHELL_SUCCESS;
  if (add == 0 && remove == 0) {
    if (words == 1) return ShowAttributes(context, u"*");
    for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
      const SHELL_STATUS shown = ShowAttributes(context, *word);
      if (shown == SHELL_ABORTED) return shown;
      if (shown != SHELL_SUCCESS) result = shown;
    }
    return result;
  }
  if ((add & remove) != 0) {
    (void)Print(Level2::kParametersConflict, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (words == 1) {
    (void)Print(Level2::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  for (size_t position = 1; auto word = arguments.GetPositionalValue(position); ++position) {
    const SHELL_STATUS changed = ChangeAttributes(context, *word, add, remove);
    if (changed != SHELL_SUCCESS) result = changed;
  }
  return result;
}

constexpr size_t kLabelLimit = 11;
constexpr WideView kLabelForbidden = u"%^*+=[]|:;\"<>?/ ";

SHELL_STATUS RunVol(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  WideString root;
  if (auto word = arguments.GetPositionalValue(1)) {
    WideView name = *word;
    name = name.substr(0, name.find(u':'));
    name = name.substr(0, name.find(u'\\'));
    if (!root.Append(name) || !root.Append(u":\\")) return SHELL_OUT_OF_RESOURCES;
  } else {
    auto current = CurrentDirectory();
    if (!current) {
      (void)Print(Level2::kNoCurrentDirectory, context.Name);
      return SHELL_NOT_FOUND;
    }
    if (!root.Append(MappingOf(*current)) || !root.Append(u'\\')) return SHELL_OUT_OF_RESOURCES;
  }
  const bool delete_label = arguments.HasOption(kDeleteLabel);
  std::optional<WideView> label;
  if (delete_label && arguments.HasOption(kNewLabel)) {
    (void)Print(Level2::kFlagsConflict, context.Name, kDeleteLabel, kNewLabel);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(kNewLabel)) {
    label = arguments.GetOptionValue(kNewLabel);
    if (!label) {
      (void)Print(Level2::kMissingFlagValue, context.Name, kNewLabel);
      return SHELL_INVALID_PARAMETER;
    }
    if (label->size() > kLabelLimit) {
      (void)Print(Level2::kBadValueForFlag, context.Name, *label, kNewLabel);
      return SHELL_INVALID_PARAMETER;
    }
    if (label->find_first_of(kLabelForbidden) != WideView::npos) {
      (void)Print(Level2::kInvalidArgument, context.Name, *label);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const bool write = label || delete_label;
  SHELL_FILE_HANDLE handle = nullptr;
  if (EFI_ERROR(ShellProtocol().OpenFileByName(
          root.c_str(), &handle,
          write ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ))) {
    (void)Print(Level2::kCannotOpenFile, context.Name, root.View());
    return SHELL_ACCESS_DENIED;
  }
  auto* file = static_cast<EFI_FILE_PROTOCOL*>(handle);
  struct Closer {
    SHELL_FILE_HANDLE handle;
    ~Closer() { (void)ShellProtocol().CloseFile(handle); }
  } closer{handle};
  auto info = ReadVolumeInfo(file);
  if (!info) {
    (void)Print(Level2::kFileAccessError, context.Name, root.View());
    return SHELL_ACCESS_DENIED;
  }
  if (write) {
    const WideView text = label.value_or(WideView(u""));
    const size_t size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (text.size() + 1) * sizeof(CHAR16);
    auto changed = Buffer::Allocate(std::max(size, info->size()));
    if (!changed) {
      (void)Print(Level2::kAllocationFailed, context.Name);
      return SHELL_OUT_OF_RESOURCES;
    }
    std::fill(changed->data(), changed->data() + changed->size(), UINT8{0});
    std::memcpy(changed->data(), info->data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
    std::memcpy(changed->data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, text.data(),
                text.size() * sizeof(CHAR16));
    auto* record = reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(changed->data());
    record->Size = size;
    EFI_GUID guid = EFI_FILE_SYSTEM_INFO_ID;
    if (EFI_ERROR(file->SetInfo(file, &guid, size, changed->data()))) {
      (void)Print(Level2::kFileAccessError, context.Name, root.View());
      return SHELL_ACCESS_DENIED;
    }
    info = ReadVolumeInfo(file);
    if (!info) {
      (void)Print(Level2::kFileAccessError, context.Name, root.View());
      return SHELL_ACCESS_DENIED;
    }
  }
  const auto* record = reinterpret_cast<const EFI_FILE_SYSTEM_INFO*>(info->data());
  (void)PrintMessageAt(0, kAtCursor, Level2::kVolume, record->VolumeLabel,
                       record->ReadOnly ? u"r" : u"rw", record->VolumeSize, record->FreeSpace,
                       record->BlockSize);
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kAttribCommand = {.Name = u"attrib",
                                              .Options = kAttribOptions,
                                              .AllowNumbers = false,
                                              .UnknownOption = PrintLevel2Unknown,
                                              .ParseFailed = OutOfResourcesOnParseFailure,
                                              .Run = RunAttrib};
constinit const CommandSpec kVolCommand = {.Name = u"vol",
                                           .Options = kVolOptions,
                                           .AllowNumbers = false,
                                           .UnknownOption = PrintLevel2Unknown,
                                           .ParseFailed = OutOfResourcesOnParseFailure,
                                           .Run = RunVol};
