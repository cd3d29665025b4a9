// dmpstore [-b] [-d] [-all | -guid guid] [-sfo] [-s file | -l file] [name]: shows, deletes or
// saves the UEFI variables that match a name pattern and a vendor GUID, or sets every variable
// of a saved file.
#include "base/services.h"
#include "base/string/convert.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/commands/debug1/variable_dump.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/hex_dump.h"
#include "shell/lib/shell_library.h"
#include "uefi/file.h"
#include "uefi/global_variable.h"

namespace {

constexpr WideView kDelete = u"-d";
constexpr WideView kLoad = u"-l";
constexpr WideView kSave = u"-s";
constexpr WideView kAll = u"-all";
constexpr WideView kGuid = u"-guid";
constexpr WideView kStandardFormat = u"-sfo";

constexpr CommandOptionSpec kDmpStoreOptions[] = {
    {kDelete, OptionFlag}, {kLoad, OptionValue}, {kSave, OptionValue},
    {kAll, OptionFlag},    {kGuid, OptionValue}, {kStandardFormat, OptionFlag},
};

enum class DmpStoreOperation : UINT8 { kDisplay = 0, kDelete = 1, kSave = 2, kLoad = 3 };

constexpr UINT32 kNonVolatile = 0x1;
constexpr UINT32 kBootService = 0x2;
constexpr UINT32 kRuntime = 0x4;
constexpr UINT32 kHardwareErrorRecord = 0x8;
constexpr UINT32 kAuthenticatedWrite = 0x10;
constexpr UINT32 kTimeBasedAuthenticatedWrite = 0x20;

// "NV+RT+BS", "BS", ... or "Invalid" when no known bit is set.
Result<WideString> VariableAttributeText(UINT32 attributes) {
  WideString text;
  if (attributes & kNonVolatile) TRY(text.Append(u"+NV"));
  if (attributes & kRuntime) {
    TRY(text.Append(u"+RT+BS"));
  } else if (attributes & kBootService) {
    TRY(text.Append(u"+BS"));
  }
  if (attributes & kHardwareErrorRecord) TRY(text.Append(u"+HR"));
  if (attributes & kAuthenticatedWrite) TRY(text.Append(u"+AW"));
  if (attributes & kTimeBasedAuthenticatedWrite) TRY(text.Append(u"+AT"));
  if (text.View().empty()) {
    TRY(text.Append(u"Invalid"));
    return text;
  }
  WideString trimmed;
  TRY(trimmed.Append(text.View().substr(1)));
  return trimmed;
}

// The "-sfo" row of a variable with its data, written in pieces: one print is cut at a few
// thousand characters, and a row must stay whole whatever the variable's size.
void PrintVariableRow(WideView name, const EFI_GUID& guid, UINT32 attributes, ByteView data) {
  (void)PrintFormat(u"VariableInfo,\"%s\",\"%g\",\"0x%x\",\"0x%x\",\"", name, &guid, attributes,
                    static_cast<UINTN>(data.size()));
  constexpr size_t kBytesPerPrint = 1024;
  static constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  for (size_t start = 0; start < data.size(); start += kBytesPerPrint) {
    WideString piece;
    const size_t end = start + kBytesPerPrint < data.size() ? start + kBytesPerPrint : data.size();
    for (size_t at = start; at < end; ++at) {
      if (!piece.Append(kDigits[data[at] >> 4]) || !piece.Append(kDigits[data[at] & 0xF])) return;
    }
    (void)PrintFormat(u"%s", piece.View());
  }
  (void)PrintFormat(u"\"\r\n");
}

struct Filter {
  std::optional<WideView> name;  // a pattern
  std::optional<EFI_GUID> guid;
  const TextCollation* collation;

  bool Matches(WideView variable, const EFI_GUID& vendor) const {
    if (name && !collation->MatchesPattern(variable, *name)) return false;
    return !guid || *guid == vendor;
  }
};

struct FoundVariable {
  WideString name;
  EFI_GUID guid;
};

class VariableWalk {
 public:
  VariableWalk(const Filter& filter, DmpStoreOperation operation, SHELL_FILE_HANDLE file,
               bool standard_format)
      : filter_(filter), operation_(operation), file_(file), standard_format_(standard_format) {}

  bool Found() const { return found_; }

  // Every name is enumerated first and the variables are handled in the reverse order, so that
  // deleting one never disturbs the enumeration. The first enumerated failure is what remains.
  SHELL_STATUS Run() {
    Vector<FoundVariable> variables;
    SHELL_STATUS status = Enumerate(variables);
    if (status == SHELL_ABORTED) return status;
    for (size_t index = variables.size(); index-- > 0;) {
      if (ExecutionBreakPending()) return SHELL_ABORTED;
      const FoundVariable& variable = variables[index];
      if (!filter_.Matches(variable.name.View(), variable.guid)) continue;
      const SHELL_STATUS handled = Handle(variable);
      if (handled != SHELL_SUCCESS) status = handled;
    }
    return status;
  }

 private:
  SHELL_STATUS Enumerate(Vector<FoundVariable>& variables) {
    EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
    Vector<CHAR16> name;
    EFI_GUID guid = {};
    if (!name.Append(CHAR16{0})) return SHELL_DEVICE_ERROR;
    for (;;) {
      if (ExecutionBreakPending()) return SHELL_ABORTED;
      UINTN size = name.size() * sizeof(CHAR16);
      EFI_STATUS status = runtime->GetNextVariableName(&size, name.data(), &guid);
      if (status == EFI_BUFFER_TOO_SMALL) {
        Vector<CHAR16> larger;
        if (!larger.Reserve(size / sizeof(CHAR16) + 1)) return SHELL_DEVICE_ERROR;
        for (CHAR16 character : name) (void)larger.Append(character);
        while (larger.size() * sizeof(CHAR16) < size) (void)larger.Append(CHAR16{0});
        name = std::move(larger);
        size = name.size() * sizeof(CHAR16);
        status = runtime->GetNextVariableName(&size, name.data(), &guid);
      }
      if (status == EFI_NOT_FOUND) return SHELL_SUCCESS;
      if (EFI_ERROR(status)) return SHELL_DEVICE_ERROR;
      FoundVariable found{.guid = guid};
      if (!found.name.Append(ViewOf(name.data())) || !variables.Append(std::move(found))) {
        return SHELL_DEVICE_ERROR;
      }
    }
  }

  SHELL_STATUS Handle(const FoundVariable& variable) {
    found_ = true;
    UINT32 attributes = 0;
    auto contents = ReadVariable(variable.name.c_str(), variable.guid, attributes);
    Result<> result = contents ? Result<>{} : Failure(contents.error());
    switch (operation_) {
      case DmpStoreOperation::kDisplay:
        if (contents) Display(variable, *contents);
        break;
      case DmpStoreOperation::kDelete:
        Delete(variable, attributes);
        break;
      case DmpStoreOperation::kSave:
        if (contents) result = Save(variable, *contents);
        break;
      case DmpStoreOperation::kLoad:
        break;
    }
    if (result) return SHELL_SUCCESS;
    if (result.error() == EFI_DEVICE_ERROR) return SHELL_DEVICE_ERROR;
    if (result.error() == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
    return SHELL_NOT_READY;
  }

  void Display(const FoundVariable& variable, const VariableContents& contents) {
    auto attributes = VariableAttributeText(contents.attributes);
    const WideView attribute_text = attributes ? attributes->View() : WideView(u"");
    if (standard_format_) {
      PrintVariableRow(variable.name.View(), variable.guid, contents.attributes,
                       contents.data.View());
      return;
    }
    const CHAR16* guid_name = nullptr;
    EFI_SHELL_PROTOCOL* shell = TheShellInterfaces().shell;
    if (shell != nullptr && !EFI_ERROR(shell->GetGuidName(&variable.guid, &guid_name)) &&
        guid_name != nullptr) {
      (void)Print(Debug1::kVariableHeadingNamed, attribute_text, ViewOf(guid_name),
                  variable.name.View(), static_cast<UINTN>(contents.data.size()));
    } else {
      (void)Print(Debug1::kVariableHeading, attribute_text, &variable.guid, variable.name.View(),
                  static_cast<UINTN>(contents.data.size()));
    }
    (void)PrintHexDump(2, 0, contents.data.View());
  }

  void Delete(const FoundVariable& variable, UINT32 attributes) {
    const EFI_STATUS status = TheRuntimeServices()->SetVariable(
        const_cast<CHAR16*>(variable.name.c_str()), const_cast<EFI_GUID*>(&variable.guid),
        attributes, 0, nullptr);
    if (standard_format_ && !EFI_ERROR(status)) {
      (void)Print(Debug1::kNameGuidRow, variable.name.View(), &variable.guid);
    } else {
      (void)Print(Debug1::kDeleteVariable, &variable.guid, variable.name.View(), status);
    }
  }

  Result<> Save(const FoundVariable& variable, const VariableContents& contents) {
    auto attributes = VariableAttributeText(contents.attributes);
    (void)Print(Debug1::kVariableHeading, attributes ? attributes->View() : WideView(u""),
                &variable.guid, variable.name.View(), static_cast<UINTN>(contents.data.size()));
    Buffer record = TRY(BuildVariableRecord(variable.name.View(), variable.guid,
                                            contents.attributes, contents.data.View()));
    UINTN size = record.size();
    TRY(MappedWriteFile(file_, &size, record.data()));
    if (size != record.size()) return Failure(EFI_DEVICE_ERROR);
    return {};
  }

  const Filter& filter_;
  DmpStoreOperation operation_;
  SHELL_FILE_HANDLE file_;
  bool standard_format_;
  bool found_ = false;
};

// Sets every variable of the file, and only when all of the file is valid.
SHELL_STATUS LoadVariables(CommandContext& context, SHELL_FILE_HANDLE file, const Filter& filter,
                           bool& found) {
  auto size = MappedGetFileSize(file);
  if (!size) return SHELL_NOT_FOUND;
  // A size beyond the address space would be cut by the cast and a prefix taken for the file.
  auto bytes = *size <= SIZE_MAX ? Buffer::Allocate(static_cast<size_t>(*size))
                                 : Result<Buffer>(Failure(EFI_OUT_OF_RESOURCES));
  if (!bytes) return SHELL_OUT_OF_RESOURCES;
  UINTN read = bytes->size();
  if (!bytes->empty() && (!MappedReadFile(file, &read, bytes->data()) || read != bytes->size())) {
    (void)Print(Debug1::kIncorrectFileFormat, context.Name);
    return SHELL_VOLUME_CORRUPTED;
  }
  auto variables = ParseVariableDump(bytes->View());
  if (!variables) {
    (void)Print(Debug1::kIncorrectFileFormat, context.Name);
    return variables.error() == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES
                                                     : SHELL_VOLUME_CORRUPTED;
  }
  for (const DumpedVariable& variable : *variables) {
    if (!filter.Matches(variable.Name.View(), variable.VendorGuid)) continue;
    auto attributes = VariableAttributeText(variable.Attributes);
    (void)Print(Debug1::kVariableHeading, attributes ? attributes->View() : WideView(u""),
                &variable.VendorGuid, variable.Name.View(),
                static_cast<UINTN>(variable.Data.size()));
    found = true;
    const EFI_STATUS status = TheRuntimeServices()->SetVariable(
        const_cast<CHAR16*>(variable.Name.c_str()), const_cast<EFI_GUID*>(&variable.VendorGuid),
        variable.Attributes, variable.Data.size(), const_cast<UINT8*>(variable.Data.data()));
    if (EFI_ERROR(status)) {
      (void)Print(Debug1::kFailedToSet, context.Name, variable.Name.View(), status);
    }
  }
  return SHELL_SUCCESS;
}

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

bool IsDirectoryInfo(const Pooled<EFI_FILE_INFO>& info) {
  return (info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// The save file, empty: an existing file is deleted and made anew.
SHELL_STATUS OpenSaveFile(CommandContext& context, WideView name, CommandFile& file) {
  if (auto existing = OpenFileByPath(name, kReadWrite, 0)) {
    file.Set(*existing);
    auto info = MappedGetFileInfo(file.get());
    if (!info) {
      (void)Print(Debug1::kCannotOpenFile, context.Name, name);
      return SHELL_INVALID_PARAMETER;
    }
    if (IsDirectoryInfo(info)) {
      (void)Print(Debug1::kIsDirectory, context.Name, name);
      return SHELL_INVALID_PARAMETER;
    }
    const bool deleted = MappedDeleteFile(file.get()).has_value();
    file.Forget();  // a delete closes the handle, whether it succeeds or not
    if (!deleted) {
      (void)Print(Debug1::kCannotDeleteFile, context.Name, name);
      return SHELL_INVALID_PARAMETER;
    }
  }
  auto created = OpenFileByPath(name, kReadWrite | EFI_FILE_MODE_CREATE, 0);
  if (!created) {
    (void)Print(Debug1::kCannotOpenFile, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  file.Set(*created);
  return SHELL_SUCCESS;
}

SHELL_STATUS OpenLoadFile(CommandContext& context, WideView name, CommandFile& file) {
  auto opened = OpenFileByPath(name, EFI_FILE_MODE_READ, 0);
  if (!opened) {
    (void)Print(Debug1::kCannotOpenFile, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  file.Set(*opened);
  auto info = MappedGetFileInfo(file.get());
  if (!info) {
    (void)Print(Debug1::kCannotOpenFile, context.Name, name);
    return SHELL_DEVICE_ERROR;
  }
  if (IsDirectoryInfo(info)) {
    (void)Print(Debug1::kIsDirectory, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

void PrintNoMatch(CommandContext& context, const Filter& filter, bool standard_format) {
  if (filter.name && filter.guid) {
    (void)Print(Debug1::kNoMatchGuidName, context.Name, &*filter.guid, *filter.name);
  } else if (filter.name) {
    if (standard_format) {
      (void)Print(Debug1::kNameRow, *filter.name);
    } else {
      (void)Print(Debug1::kNoMatchName, context.Name, *filter.name);
    }
  } else if (!filter.guid) {
    if (standard_format) {
      (void)Print(Debug1::kNoMatchRow);
    } else {
      (void)Print(Debug1::kNoMatch, context.Name);
    }
  } else if (standard_format) {
    (void)Print(Debug1::kGuidRow, &*filter.guid);
  } else {
    (void)Print(Debug1::kNoMatchGuid, context.Name, &*filter.guid);
  }
}

struct Conflict {
  bool present;
  WideView first;
  WideView second;
};

SHELL_STATUS RunDmpStore(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool load = arguments.HasOption(kLoad);
  const bool save = arguments.HasOption(kSave);
  const bool standard_format = arguments.HasOption(kStandardFormat);
  const Conflict conflicts[] = {
      {arguments.HasOption(kAll) && arguments.HasOption(kGuid), kAll, kGuid},
      {load && save, kLoad, kSave},
      {(load || save) && arguments.HasOption(kDelete), u"-l or -s", kDelete},
      {(load || save) && standard_format, u"-l or -s", kStandardFormat},
  };
  for (const Conflict& conflict : conflicts) {
    if (conflict.present) {
      (void)Print(Debug1::kFlagsConflict, context.Name, conflict.first, conflict.second);
      return SHELL_INVALID_PARAMETER;
    }
  }

  Filter filter{.collation = &context.Shell.Collation()};
  if (!arguments.HasOption(kAll)) {
    filter.guid = EFI_GLOBAL_VARIABLE;
    if (arguments.HasOption(kGuid)) {
      auto value = arguments.GetOptionValue(kGuid);
      WideString text;
      if (value && !text.Append(*value)) return SHELL_OUT_OF_RESOURCES;
      EFI_GUID guid;
      if (!value || value->size() != 36 || EFI_ERROR(WideStrToGuid(text.c_str(), &guid))) {
        (void)Print(Debug1::kInvalidArgument, context.Name, value.value_or(u""));
        return SHELL_INVALID_PARAMETER;
      }
      filter.guid = guid;
    }
  }
  filter.name = arguments.GetPositionalValue(1);

  CommandFile file;
  DmpStoreOperation operation =
      arguments.HasOption(kDelete) ? DmpStoreOperation::kDelete : DmpStoreOperation::kDisplay;
  std::optional<WideView> file_name;
  if (save || load) {
    const WideView option = save ? kSave : kLoad;
    file_name = arguments.GetOptionValue(option);
    if (!file_name) {
      (void)Print(Debug1::kMissingArgument, context.Name, option);
      return SHELL_INVALID_PARAMETER;
    }
    const SHELL_STATUS opened =
        save ? OpenSaveFile(context, *file_name, file) : OpenLoadFile(context, *file_name, file);
    if (opened != SHELL_SUCCESS) return opened;
    operation = save ? DmpStoreOperation::kSave : DmpStoreOperation::kLoad;
  }

  if (save) (void)Print(Debug1::kSaveToFile, *file_name);
  if (load) (void)Print(Debug1::kLoadFromFile, *file_name);
  if (standard_format) (void)Print(Debug1::kStandardFormatHeader, context.Name);

  bool found = false;
  SHELL_STATUS status;
  if (operation == DmpStoreOperation::kLoad) {
    status = LoadVariables(context, file.get(), filter, found);
  } else {
    VariableWalk walk(filter, operation, file.get(), standard_format);
    status = walk.Run();
    found = walk.Found();
  }
  // An interrupted walk says so, not that nothing matched.
  if (status == SHELL_ABORTED || found) return status;
  if (status == SHELL_OUT_OF_RESOURCES) {
    (void)Print(Debug1::kOutOfMemory, context.Name);
    return status;
  }
  PrintNoMatch(context, filter, standard_format);
  return SHELL_NOT_FOUND;
}

}  // namespace

constinit const CommandSpec kDmpStoreCommand = {.Name = u"dmpstore",
                                                .Options = kDmpStoreOptions,
                                                .AllowNumbers = false,
                                                .UnknownOption = PrintDebug1Unknown,
                                                .ParseFailed = Debug1ParseFailed,
                                                .Run = RunDmpStore};
