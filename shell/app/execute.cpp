// Running one command line: comments, expansion, pipes, redirection, and what its first word
// names; "lasterror" and the error-status line; every swap undone before it returns.
#include <cstring>

#include "base/print/format.h"
#include "base/services.h"
#include "shell/app/core_messages.h"
#include "shell/app/shell.h"
#include "shell/core/pipe_split.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr CHAR16 kCommentMark = u'#';

// The line up to its first '#' that no '^' escapes; "^#" stays for the command to see.
Result<WideString> StripComment(WideView line) {
  WideString kept;
  TRY(kept.Reserve(line.size()));
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == kEscapeCharacter && at + 1 < line.size() && line[at + 1] == kCommentMark) {
      TRY(kept.Append(Slice(line, at, 2)));
      ++at;
      continue;
    }
    if (line[at] == kCommentMark) break;
    TRY(kept.Append(line[at]));
  }
  return kept;
}

// The line with each '^' before a '#' removed, as the command receives it.
Result<WideString> UnescapeComments(WideView line) {
  WideString text;
  TRY(text.Reserve(line.size()));
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == kEscapeCharacter && at + 1 < line.size() && line[at + 1] == kCommentMark) {
      continue;
    }
    TRY(text.Append(line[at]));
  }
  return text;
}

Result<WideString> FirstWord(WideView line) {
  WordReader reader(line);
  auto raw = reader.Next();
  if (!raw || !raw->has_value()) return Failure(EFI_NOT_FOUND);
  return CleanWord(**raw, Quotes::kStrip);
}

// Counts the depth of nested command lines for as long as it lives.
class NestingGuard {
 public:
  explicit NestingGuard(size_t& depth) : depth_(depth) { ++depth_; }
  ~NestingGuard() { --depth_; }

 private:
  size_t& depth_;
};

}  // namespace

void Shell::StoreLastError(UINT64 code) {
  CHAR16 text[19];
  FormatWide(text, sizeof(text), u"0x%Lx", code);
  (void)environment_.SetShellVariable(u"debuglasterror", ViewOf(text), true);
  (void)environment_.SetShellVariable(u"lasterror", ViewOf(text), true);
}

void Shell::PrintErrorStatus(EFI_STATUS status) {
  const ScriptFrame* frame = scripts_.Current();
  if (frame != nullptr && !frame->AtEnd()) {
    (void)Print(Core::kScriptError, status,
                frame->ScriptLines[frame->CurrentScriptLine].LineNumber);
  } else {
    (void)Print(Core::kCommandError, status);
  }
}

Result<> Shell::ExecuteCommandLine(WideView line, EFI_STATUS* command_status) {
  // A line that runs nothing, or fails before it runs, leaves its own status as the command's.
  auto finish = [command_status](Result<> status) {
    if (command_status != nullptr) *command_status = StatusOf(status);
    return status;
  };
  if (TrimBlanks(line).empty()) return finish({});
  if (nesting_ >= kMaximumNesting) {
    PrintErrorStatus(EFI_OUT_OF_RESOURCES);
    return finish(Failure(EFI_OUT_OF_RESOURCES));
  }
  NestingGuard nesting(nesting_);
  auto stripped = StripComment(TrimBlanks(line));
  if (!stripped) return finish(Failure(stripped.error()));
  const WideView trimmed = TrimBlanks(*stripped);
  if (trimmed.empty()) return finish({});
  auto expanded = Expand(trimmed);
  if (!expanded) return finish(Failure(expanded.error()));
  return ExecuteExpanded(*expanded, command_status);
}

Result<WideString> Shell::Expand(WideView line) {
  const ScriptFrame* frame = scripts_.Current();
  ExpansionScope scope{.commands = registry_,
                       .aliases = aliases_,
                       .variables = environment_.Entries(),
                       .loop_variables = frame != nullptr ? std::span<const SubstitutionEntry>(
                                                                frame->SubstitutionList)
                                                          : std::span<const SubstitutionEntry>{}};
  return ExpandCommandLine(line, scope);
}

Result<> Shell::ExecuteExpanded(WideView line, EFI_STATUS* command_status) {
  if (HasUnescapedPipe(line)) {
    // A pipe as a whole writes no "lasterror"; what it returns, also when a segment names
    // nothing, is the line's status.
    Result<> ran = CheckPipeSegments(line);
    if (ran) {
      EFI_FILE_PROTOCOL* std_in = pipes_.empty() ? nullptr : pipes_.back().SplitStdIn;
      ran = RunPipedCommandLine(line, std_in);
      if (!ran) (void)Print(Core::kBadPipe);
    }
    if (command_status != nullptr) *command_status = StatusOf(ran);
    return ran;
  }
  auto word = FirstWord(line);
  if (!word) {
    (void)Print(Core::kNotRecognized, u"");
    StoreLastError(SHELL_NOT_FOUND);
    if (command_status != nullptr) *command_status = EFI_NOT_FOUND;
    return {};
  }
  const CommandKind kind = ClassifyCommandWord(*word, registry_, *this, collation_);
  Result<> status;
  switch (kind) {
    case CommandKind::kFileSystemChange:
      status = SetCurDir(std::nullopt, *word);
      if (!status) (void)Print(Core::kNotMapping, *word);
      if (command_status != nullptr) *command_status = StatusOf(status);
      break;
    case CommandKind::kUnknown:
      (void)Print(Core::kNotRecognized, *word);
      StoreLastError(SHELL_NOT_FOUND);
      if (command_status != nullptr) *command_status = EFI_NOT_FOUND;
      break;
    default:
      status = RunCommandOrFile(kind, *word, line, command_status);
      break;
  }
  CheckCurrentDirectory();
  return status;
}

void Shell::CheckCurrentDirectory() {
  auto current = environment_.GetEnv(u"cwd");
  if (!current || current->Text.empty()) return;
  // The directory is taken literally: its name is no pattern.
  auto directory = OpenFileByName(current->Text, EFI_FILE_MODE_READ);
  if (directory) {
    (void)CloseFile(*directory);
    return;
  }
  if (IsDirectoryPath(current->Text)) return;  // a mapping root
  (void)environment_.SetShellVariable(u"cwd", u"", true);
  current_mapping_ = nullptr;
}

Result<> Shell::CheckPipeSegments(WideView line) {
  WideView rest = line;
  for (size_t bar = FindActive(rest, kPipeCharacter); bar != WideView::npos;
       bar = FindActive(rest, kPipeCharacter)) {
    // Each segment is checked as it will run: expanded on its own, its alias replaced.
    const WideString segment = TRY(Expand(Slice(rest, 0, bar)));
    auto word = FirstWord(segment);
    if (word && ClassifyCommandWord(*word, registry_, *this, collation_) == CommandKind::kUnknown) {
      (void)Print(Core::kNotRecognized, *word);
      StoreLastError(SHELL_NOT_FOUND);
      return Failure(EFI_NOT_FOUND);
    }
    rest = Slice(rest, bar + 1);
    if (!rest.empty() && rest[0] == u'a' && (rest.size() == 1 || rest[1] == u' ')) {
      rest = Slice(rest, 1);
    }
  }
  return {};
}

Result<> Shell::RunPipedCommandLine(WideView line, EFI_FILE_PROTOCOL* std_in) {
  // Split at the bar the scanner found outside quotes and escapes, not at the first bar.
  auto split = TRY(SplitAtPipe(line));
  if (!split.has_value()) return Failure(EFI_INVALID_PARAMETER);
  WideString left = TRY(WideString::From(split->left));
  WideString right = TRY(WideString::From(split->right));
  EFI_FILE_PROTOCOL* memory = TRY(MakeShellFile<MemoryFile>(!split->ascii));
  if (auto pushed = pipes_.Append(PipeRecord{.SplitStdOut = memory, .SplitStdIn = std_in});
      !pushed) {
    memory->Close(memory);
    return pushed;
  }
  Result<> status = ExecuteCommandLine(left, nullptr);
  PipeRecord& record = pipes_.back();
  record.SplitStdIn = memory;
  record.SplitStdOut = nullptr;
  memory->SetPosition(memory, 0);
  if (status) status = ExecuteCommandLine(right, nullptr);
  pipes_.back().SplitStdIn->Close(pipes_.back().SplitStdIn);
  pipes_.PopBack();
  return status;
}

Result<> Shell::RunBuiltIn(WideView word, WideView line, CommandStatus& command_status) {
  WideString command_line = TRY(UnescapeComments(line));
  ArgumentVector words = TRY(SplitIntoArguments(command_line, Quotes::kStrip));
  ArgumentsInUse in_use(parameters_->Argv, parameters_->Argc, std::move(words));
  SHELL_STATUS result = SHELL_SUCCESS;
  bool affects_last_error = false;
  if (const CommandEntry* entry = registry_.FindCommand(word)) {
    affects_last_error = entry->CanAffectLastError;
    result = entry->Handler(nullptr, system_table_);
  } else if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* dynamic = registry_.LookupDynamicCommand(word)) {
    // A dynamic command carries no flag of its own; its result is kept like a program's.
    affects_last_error = true;
    result = dynamic->Handler(dynamic, system_table_, parameters_, &protocol_);
  } else {
    return Failure(EFI_NOT_FOUND);
  }
  // Each command finds the interfaces for itself; the shell's own code uses them again after.
  (void)LocateShellInterfaces(image_);
  command_status = result == SHELL_SUCCESS ? EFI_SUCCESS : EncodeError(result);
  if (affects_last_error) StoreLastError(result);
  const bool script_only = IsScriptOnlyCommand(word, collation_);
  Result<> status;
  if (registry_.ExitRequested()) {
    if (result != SHELL_SUCCESS) status = Failure(EncodeError(result));
  } else if ((result != SHELL_SUCCESS && script_only) ||
             (!scripts_.Empty() && result == SHELL_ABORTED)) {
    status = Failure(EFI_ABORTED);
  }
  if (!scripts_.Empty() && !script_only && !status && status.error() != EFI_ABORTED) status = {};
  return status;
}

Result<> Shell::DispatchCommand(CommandKind kind, WideView word, WideView line,
                                CommandStatus& command_status) {
  if (kind == CommandKind::kCommand) return RunBuiltIn(word, line, command_status);
  WideString path;
  if (word.find(u':') != WideView::npos && IsFilePath(word)) {
    path = TRY(WideString::From(word));
  } else {
    path = TRY(FindFileOnPath(word));
  }
  if (kind == CommandKind::kScript) {
    auto absolute = MakeAbsolutePath(path);
    return ExecuteScriptFile(absolute ? absolute->View() : path.View(), line);
  }
  Buffer device_path = TRY(DevicePathFromFilePath(path));
  EFI_STATUS start_status = EFI_SUCCESS;
  Result<> started = StartImageWithParameters(
      &image_, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(device_path.data()), line, nullptr,
      &start_status);
  const UINT32 exit_code = static_cast<UINT32>(started ? start_status : started.error());
  command_status = exit_code;
  StoreLastError(exit_code);
  return started;
}

Result<> Shell::RunCommandOrFile(CommandKind kind, WideView word, WideView line,
                                 EFI_STATUS* command_status) {
  ascii_key_input_ = false;
  if (parameters_ == nullptr) return Failure(EFI_INVALID_PARAMETER);
  CommandStatus own_status;
  StreamState state = SaveStreams();
  const PipeEnds ends{.input_from_pipe = !pipes_.empty() && pipes_.back().SplitStdIn != nullptr,
                      .output_to_pipe = !pipes_.empty() && pipes_.back().SplitStdOut != nullptr};
  Result<> status;
  auto redirections = ParseRedirections(line, ends, collation_);
  if (!redirections) {
    status = Failure(redirections.error());
    (void)Print(redirections.error() == EFI_NOT_FOUND ? Core::kRedundantRedirection
                                                      : Core::kRedirectFailed);
  } else {
    status = ApplyRedirections(*redirections, state);
    if (status) status = DispatchCommand(kind, word, redirections->command, own_status);
  }
  if (!status) PrintErrorStatus(status.error());
  RestoreStreams(state);
  if (command_status != nullptr) *command_status = own_status.value_or(StatusOf(status));
  return status;
}

Result<> Shell::StartImageWithParameters(EFI_HANDLE* parent, const EFI_DEVICE_PATH_PROTOCOL* path,
                                         WideView line, CHAR16** environment,
                                         EFI_STATUS* start_status, WideView verbatim) {
  if (parent == nullptr) return Failure(EFI_INVALID_PARAMETER);
  WideString command_line = TRY(UnescapeComments(line));
  EFI_HANDLE image = nullptr;
  const EFI_STATUS loaded = boot_services_->LoadImage(
      FALSE, *parent, const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path), nullptr, 0, &image);
  if (EFI_ERROR(loaded)) {
    if (image != nullptr) boot_services_->UnloadImage(image);
    return Failure(loaded);
  }
  EFI_GUID image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* info = nullptr;
  boot_services_->HandleProtocol(image, &image_guid, reinterpret_cast<void**>(&info));
  if (info == nullptr || info->ImageCodeType != EfiLoaderCode) {
    (void)Print(Core::kNotApplication);
    if (start_status != nullptr) *start_status = EFI_UNSUPPORTED;
    boot_services_->UnloadImage(image);
    return {};
  }
  Buffer options;
  if (!verbatim.empty()) {
    const size_t text_size = (command_line.size() + 1) * sizeof(CHAR16);
    options =
        TRY(Buffer::Zeroed(text_size + sizeof(EFI_GUID) + (verbatim.size() + 1) * sizeof(CHAR16)));
    std::memcpy(options.data(), command_line.c_str(), text_size);
    std::memcpy(options.data() + text_size, &kVerbatimCommandMark, sizeof(EFI_GUID));
    std::memcpy(options.data() + text_size + sizeof(EFI_GUID), verbatim.data(),
                verbatim.size() * sizeof(CHAR16));
    info->LoadOptions = options.data();
    info->LoadOptionsSize = static_cast<UINT32>(options.size());
  } else {
    info->LoadOptions = command_line.data();
    info->LoadOptionsSize = static_cast<UINT32>((command_line.size() + 1) * sizeof(CHAR16));
  }

  Vector<EnvEntry> saved;
  const bool own_environment = environment != nullptr;
  if (own_environment) {
    saved = TRY(LoadShellVariables(variables_));
    size_t count = 0;
    while (environment[count] != nullptr) ++count;
    (void)environment_.ParseEnvironmentList({environment, count});
  }
  auto words = SplitIntoArguments(command_line, Quotes::kStrip);
  if (!words) {
    boot_services_->UnloadImage(image);
    if (own_environment) (void)environment_.ReplaceShellVariables(saved);
    return Failure(words.error());
  }
  EFI_SHELL_PARAMETERS_PROTOCOL child = {.Argv = words->Argv(),
                                         .Argc = words->Argc(),
                                         .StdIn = parameters_->StdIn,
                                         .StdOut = parameters_->StdOut,
                                         .StdErr = parameters_->StdErr};
  WideString file_path;
  CHAR16* first_word = nullptr;
  if (auto text = FilePathFromDevicePath(path); text) {
    file_path = std::move(*text);
    if (child.Argc == 0) {
      (void)words->Append(WideString{});
      child.Argv = words->Argv();
      child.Argc = words->Argc();
    }
    first_word = child.Argv[0];
    child.Argv[0] = file_path.data();
  }
  EFI_GUID parameters_guid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
  Result<> installed = FromStatus(boot_services_->InstallProtocolInterface(
      &image, &parameters_guid, EFI_NATIVE_INTERFACE, &child));
  if (installed) {
    const EFI_STATUS started = boot_services_->StartImage(image, nullptr, nullptr);
    if (start_status != nullptr) *start_status = started;
    boot_services_->UninstallProtocolInterface(image, &parameters_guid, &child);
  } else {
    boot_services_->UnloadImage(image);
  }
  if (first_word != nullptr) child.Argv[0] = first_word;
  if (own_environment) (void)environment_.ReplaceShellVariables(saved);
  return installed;
}

Result<> Shell::Execute(EFI_HANDLE* parent, WideView line, CHAR16** environment,
                        EFI_STATUS* status_code) {
  bool in_process = false;
  if ((option_bits_ & kOptionNoNest) != 0) {
    // Read from the store and terminated there: the stored value has no terminator.
    if (auto stored = variables_.Read(SHELL_VARIABLE_GUID, u"nonesting"); stored) {
      WideString value = TRY(TextFromBytes(stored->Value));
      in_process = collation_.SameNoCase(value, u"True");
    }
  }
  if (!in_process) {
    if (image_device_path_.empty() || image_file_path_.empty()) return Failure(EFI_NOT_FOUND);
    const size_t device_size = image_device_path_.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    Buffer path = TRY(Buffer::Allocate(device_size + image_file_path_.size()));
    std::memcpy(path.data(), image_device_path_.data(), device_size);
    std::memcpy(path.data() + device_size, image_file_path_.data(), image_file_path_.size());
    WideString nested = TRY(WideString::From(u"Shell.efi -exit "));
    TRY(nested.Append(line));
    // What is quoted or escaped in the line stays so in the nested shell.
    return StartImageWithParameters(parent,
                                    reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                    nested, environment, status_code, line);
  }
  Vector<EnvEntry> saved;
  if (environment != nullptr) {
    saved = TRY(LoadShellVariables(variables_));
    size_t count = 0;
    while (environment[count] != nullptr) ++count;
    (void)environment_.ParseEnvironmentList({environment, count});
  }
  Result<> ran = ExecuteCommandLine(line, status_code);
  if (environment != nullptr) (void)environment_.ReplaceShellVariables(saved);
  return ran;
}
