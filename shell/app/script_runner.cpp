// Running a script: the file is read whole, its frame pushed, and each line prepared, echoed
// and run until the end, an error, a Ctrl-C or an exit.
#include "base/print/format.h"
#include "shell/app/core_messages.h"
#include "shell/app/shell.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kEchoOff = u"@echo -off";
constexpr WideView kEchoOn = u"@echo -on";

WideView SkipBlanks(WideView text) {
  while (!text.empty() && (text[0] == u' ' || text[0] == u'\t')) text.remove_prefix(1);
  return text;
}

// Closes the script file when the run ends, however it ends.
class ScriptFile {
 public:
  ScriptFile(Shell& shell, SHELL_FILE_HANDLE file) : shell_(shell), file_(file) {}
  ~ScriptFile() { (void)shell_.CloseFile(file_); }
  SHELL_FILE_HANDLE get() const { return file_; }

 private:
  Shell& shell_;
  SHELL_FILE_HANDLE file_;
};

}  // namespace

Result<> Shell::ExecuteScriptFile(WideView path, WideView line) {
  TRY(IsFilePath(path));
  ArgumentVector words = TRY(SplitIntoArguments(line, Quotes::kKeep));
  ArgumentsInUse in_use(parameters_->Argv, parameters_->Argc, std::move(words));
  ScriptFile file(*this, TRY(OpenFileByPath(path, EFI_FILE_MODE_READ, 0)));
  const bool echo_before = script_echo_;
  ShellFileSource source(file.get());
  Owned<ScriptFrame> loaded = TRY(LoadScript(
      path, std::span<const CHAR16* const>(parameters_->Argv, parameters_->Argc), source));
  TRY(scripts_.Push(std::move(loaded)));
  ScriptFrame& frame = *scripts_.Current();

  Result<> outcome;
  while (!frame.AtEnd()) {
    const size_t mark = BufferMark();
    ScriptLine& current = frame.ScriptLines[frame.CurrentScriptLine];
    const size_t before = frame.CurrentScriptLine;
    auto prepared = PrepareScriptLine(frame, current.LineText);
    if (!prepared) {
      outcome = Failure(prepared.error());
      break;
    }
    const WideView text = SkipBlanks(*prepared);
    Result<> ran;
    if (!text.empty() && text[0] != u':') {
      if (text[0] == u'@') {
        const bool echo = script_echo_;
        script_echo_ = false;
        ran = ExecuteCommandLine(text.substr(1), nullptr);
        if (text != kEchoOff && text != kEchoOn) script_echo_ = echo;
      } else {
        if (script_echo_) {
          PrintPrompt();
          (void)PrintFormat(u"%s\r\n", prepared->View());
        }
        ran = ExecuteCommandLine(text, nullptr);
      }
    }
    ReleaseCommandBuffers(mark);
    if (registry_.ScriptOnlyExit()) {
      StoreLastError(registry_.ExitCode());
      registry_.RequestShellExit(false, 0);  // the request ended this script only
      break;
    }
    if (!ran || ExecutionBreakPending() || registry_.ExitRequested()) break;
    if (frame.CurrentScriptLine == before) {
      ++frame.CurrentScriptLine;
      if (!frame.AtEnd()) frame.ScriptLines[frame.CurrentScriptLine].ResetFlag = true;
    }
  }
  scripts_.Pop();
  if (scripts_.Empty()) {
    // A Ctrl-C ends every script that runs; once the outermost has ended it is spent.
    ClearBreak();
    script_echo_ = echo_before;
  }
  return outcome;
}
