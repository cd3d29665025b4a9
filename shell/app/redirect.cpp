// Applying a command line's redirections: its standard files and the system table's consoles
// are swapped for files, variables or a pipe's buffer, and put back after the command.
#include "shell/app/core_messages.h"
#include "shell/app/shell.h"
#include "shell/app/variable_file.h"
#include "shell/lib/file_helpers.h"

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;
constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

enum class FileText : UINT8 { kMissing, kUnicode, kOther };

}  // namespace

Shell::StreamState Shell::SaveStreams() {
  return StreamState{.con_in = system_table_->ConIn,
                     .con_in_handle = system_table_->ConsoleInHandle,
                     .con_out = system_table_->ConOut,
                     .con_out_handle = system_table_->ConsoleOutHandle,
                     .std_err = system_table_->StdErr,
                     .std_err_handle = system_table_->StandardErrorHandle,
                     .in = parameters_->StdIn,
                     .out = parameters_->StdOut,
                     .err = parameters_->StdErr};
}

namespace {

// Whether an existing file begins with the UTF-16 byte-order mark.
FileText TextOfFile(Shell& shell, WideView name) {
  auto file = shell.OpenFileByName(name, EFI_FILE_MODE_READ);
  if (!file) return FileText::kMissing;
  CHAR16 mark = 0;
  UINTN size = sizeof(mark);
  const EFI_STATUS read = (*file)->Read(*file, &size, &mark);
  (void)shell.CloseFile(*file);
  return !EFI_ERROR(read) && size == sizeof(mark) && mark == kByteOrderMark ? FileText::kUnicode
                                                                            : FileText::kOther;
}

Result<> WriteByteOrderMark(EFI_FILE_PROTOCOL* file) {
  CHAR16 mark = kByteOrderMark;
  UINTN size = sizeof(mark);
  return FromStatus(file->Write(file, &size, &mark));
}

bool IsNul(const TextCollation& collation, WideView name) {
  return collation.MatchesPattern(name, u"NUL");
}

}  // namespace

Result<> Shell::ApplyRedirections(const Redirections& redirections, StreamState& state) {
  if (!pipes_.empty()) {
    if (pipes_.back().SplitStdIn != nullptr) parameters_->StdIn = pipes_.back().SplitStdIn;
    if (pipes_.back().SplitStdOut != nullptr) parameters_->StdOut = pipes_.back().SplitStdOut;
  }
  if (redirections.input && !redirections.input->to_variable && !redirections.input->utf16) {
    ascii_key_input_ = true;
  }
  auto refuse = [&](EFI_STATUS status) -> Result<> {
    (void)Print(Core::kRedirectFailed);
    return Failure(status);
  };

  // What needs the files and variables themselves.
  for (const std::optional<RedirectionTarget>* target :
       {&redirections.error, &redirections.output}) {
    if (!target->has_value()) continue;
    const RedirectionTarget& to = **target;
    if (to.to_variable) {
      // The shell's read-only variables are refused as SetEnv refuses them.
      if (!environment_.CheckRedirectionTarget(to.name)) return refuse(EFI_INVALID_PARAMETER);
      continue;
    }
    if (!to.append) continue;
    const FileText text = TextOfFile(*this, to.name);
    if (text == FileText::kMissing || IsNul(collation_, to.name)) continue;
    if ((text == FileText::kUnicode) != to.utf16) return refuse(EFI_INVALID_PARAMETER);
  }

  // Output and error files are opened the same way.
  auto open_output = [&](const RedirectionTarget& to, bool output) -> Result<EFI_FILE_PROTOCOL*> {
    if (!to.append && !IsNul(collation_, to.name)) {
      // A directory of that name is no place for output, and is never deleted for it.
      if (IsDirectoryPath(to.name)) return Failure(EFI_INVALID_PARAMETER);
      (void)DeleteFileByName(to.name);
    }
    auto opened = OpenFileByName(to.name, kReadWriteCreate);
    // An output file that cannot be had makes the redirection itself invalid.
    if (!opened && output && opened.error() != EFI_OUT_OF_RESOURCES) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    EFI_FILE_PROTOCOL* file = TRY(std::move(opened));
    if (IsNul(collation_, to.name)) return file;
    Result<> placed;
    if (!to.append) {
      if (to.utf16) placed = WriteByteOrderMark(file);
    } else {
      UINT64 size = 0;
      placed = FromStatus(protocol_.GetFileSize(file, &size));
      if (placed && size == 0 && to.utf16) {
        placed = WriteByteOrderMark(file);
      } else if (placed) {
        placed = FromStatus(file->SetPosition(file, size));
      }
    }
    if (placed && !to.utf16) {
      auto converted = MakeShellFile<ConvertingFile>(file);
      placed = converted ? Result<>{} : Failure(converted.error());
      if (converted) file = *converted;
    }
    if (!placed) {
      (void)CloseFile(file);
      return Failure(placed.error());
    }
    return file;
  };
  auto open_variable = [&](const RedirectionTarget& to) -> Result<EFI_FILE_PROTOCOL*> {
    // Deleted from the list as well as the store, so that nothing written leaves no old value.
    if (!to.append) (void)environment_.SetShellVariable(to.name, u"", true);
    WideString name = TRY(WideString::From(to.name));
    return MakeShellFile<VariableFile>(environment_, variables_, std::move(name));
  };

  Result<> status;
  auto step = [&](Result<> result) {
    if (status && !result) status = result;
  };
  if (redirections.error && !redirections.error->to_variable) {
    auto file = open_output(*redirections.error, false);
    step(file ? Result<>{} : Failure(file.error()));
    if (file) parameters_->StdErr = *file;
  }
  if (status && redirections.output && !redirections.output->to_variable) {
    auto file = open_output(*redirections.output, true);
    step(file ? Result<>{} : Failure(file.error()));
    if (file) parameters_->StdOut = *file;
  }
  if (status && redirections.output && redirections.output->to_variable) {
    auto file = open_variable(*redirections.output);
    step(file ? Result<>{} : Failure(file.error()));
    if (file) parameters_->StdOut = *file;
  }
  if (status && redirections.error && redirections.error->to_variable) {
    auto file = open_variable(*redirections.error);
    step(file ? Result<>{} : Failure(file.error()));
    if (file) parameters_->StdErr = *file;
  }
  if (status && redirections.input) {
    const RedirectionTarget& from = *redirections.input;
    Result<EFI_FILE_PROTOCOL*> file = Failure(EFI_NOT_FOUND);
    if (from.to_variable) {
      WideString name = TRY(WideString::From(from.name));
      file = MakeShellFile<VariableFile>(environment_, variables_, std::move(name));
      if (file) {
        // The variable must exist and hold something.
        UINTN size = 0;
        if ((*file)->Read(*file, &size, nullptr) != EFI_BUFFER_TOO_SMALL) {
          (*file)->Close(*file);
          file = Failure(EFI_INVALID_PARAMETER);
        }
      }
    } else {
      file = OpenFileByName(from.name, EFI_FILE_MODE_READ);
      if (file && !from.utf16) {
        auto converted = MakeShellFile<ConvertingFile>(*file);
        if (!converted) (void)CloseFile(*file);
        file = converted;
      }
    }
    step(file ? Result<>{} : Failure(file.error()));
    if (file) parameters_->StdIn = *file;
  }

  // The consoles follow the standard files that changed.
  if (status && parameters_->StdErr != state.err) {
    auto output = FileTextOutput::Create(*this, parameters_->StdErr, system_table_->StdErr);
    step(output ? Result<>{} : Failure(output.error()));
    if (output) {
      state.text_err = std::move(*output);
      system_table_->StdErr = state.text_err->Protocol();
      system_table_->StandardErrorHandle = state.text_err->Handle();
    }
  }
  if (status && redirections.output) {
    auto output = FileTextOutput::Create(*this, parameters_->StdOut, system_table_->ConOut);
    step(output ? Result<>{} : Failure(output.error()));
    if (output) {
      state.text_out = std::move(*output);
      system_table_->ConOut = state.text_out->Protocol();
      system_table_->ConsoleOutHandle = state.text_out->Handle();
    }
  }
  if (status && redirections.input) {
    auto input = FileTextInput::Create(*this, parameters_->StdIn);
    step(input ? Result<>{} : Failure(input.error()));
    if (input) {
      state.text_in = std::move(*input);
      system_table_->ConIn = state.text_in->Protocol();
      system_table_->ConsoleInHandle = state.text_in->Handle();
    }
  }
  UpdateTableCrc();
  if (!status) (void)Print(Core::kRedirectFailed);
  return status;
}

template <typename Protocol>
void Shell::FollowConsoleMoves(Protocol*& interface, EFI_HANDLE& handle) const {
  for (const ConsoleMove& move : console_moves_) {
    if (move.gone != interface) continue;
    interface = static_cast<Protocol*>(move.interface);
    handle = move.handle;
  }
}

void Shell::RestoreStreams(StreamState& state) {
  const PipeRecord* pipe = pipes_.empty() ? nullptr : &pipes_.back();
  if (parameters_->StdIn != state.in) {
    if (pipe == nullptr || parameters_->StdIn != pipe->SplitStdIn) {
      (void)CloseFile(parameters_->StdIn);
    }
    parameters_->StdIn = state.in;
  }
  if (parameters_->StdOut != state.out) {
    if (pipe == nullptr || parameters_->StdOut != pipe->SplitStdOut) {
      (void)CloseFile(parameters_->StdOut);
    }
    parameters_->StdOut = state.out;
  }
  if (parameters_->StdErr != state.err) {
    (void)CloseFile(parameters_->StdErr);
    parameters_->StdErr = state.err;
  }
  state.text_in.Reset();
  state.text_out.Reset();
  state.text_err.Reset();
  // A console that went away while the command ran is put back as the device that replaced it.
  FollowConsoleMoves(state.con_in, state.con_in_handle);
  FollowConsoleMoves(state.con_out, state.con_out_handle);
  FollowConsoleMoves(state.std_err, state.std_err_handle);
  system_table_->ConIn = state.con_in;
  system_table_->ConsoleInHandle = state.con_in_handle;
  system_table_->ConOut = state.con_out;
  system_table_->ConsoleOutHandle = state.con_out_handle;
  system_table_->StdErr = state.std_err;
  system_table_->StandardErrorHandle = state.std_err_handle;
  UpdateTableCrc();
}
