// The running shell: one object that holds the session's state (options, consoles, standard
// files, environment, aliases, registry, mappings, scripts, pipes) and serves the shell protocol,
// whose C members reach it through TheShell(). Its work is spread over files by subject:
// session.cpp (start-up, prompt loop, exit), execute.cpp (one command line), redirect.cpp,
// script_runner.cpp, shell_protocol.cpp, mappings.cpp, file_search.cpp and manual.cpp.
#pragma once

#include <optional>

#include "base/pool.h"
#include "base/vector.h"
#include "shell/app/console.h"
#include "shell/app/files.h"
#include "shell/core/alias_store.h"
#include "shell/core/arguments.h"
#include "shell/core/command_kind.h"
#include "shell/core/environment.h"
#include "shell/core/line_editor.h"
#include "shell/core/redirection.h"
#include "shell/core/registry.h"
#include "shell/core/runtime_variable_store.h"
#include "shell/core/script.h"
#include "shell/lib/command.h"
#include "shell/lib/protocol_collation.h"
#include "uefi/loaded_image.h"
#include "uefi/shell.h"

// The shell's start-up options, as bits of OptionBits.
enum StartupOption : UINT16 {
  kOptionStartup = 0x0001,
  kOptionNoStartup = 0x0002,
  kOptionNoConsoleOut = 0x0004,
  kOptionNoConsoleIn = 0x0008,
  kOptionNoInterrupt = 0x0010,
  kOptionNoMap = 0x0020,
  kOptionNoVersion = 0x0040,
  kOptionDelay = 0x0080,
  kOptionExit = 0x0100,
  kOptionNoNest = 0x0200,
};

// One mapping: a name with its colon that stands for a device path.
struct MapEntry {
  WideString Name;
  Buffer DevicePath;  // the path's bytes, end node included
  // Begins with '\' and has no trailing one; empty for the root; none while never set.
  std::optional<WideString> CurrentDirectory;

  const EFI_DEVICE_PATH_PROTOCOL* Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(DevicePath.data());
  }
};

// One pipe being run: the files its running side uses in place of StdOut and StdIn.
struct PipeRecord {
  EFI_FILE_PROTOCOL* SplitStdOut;
  EFI_FILE_PROTOCOL* SplitStdIn;
};

// A file of the shell protocol with the path under which it is known.
struct OpenFileEntry {
  SHELL_FILE_HANDLE Handle;
  WideString Path;
};

// What a shell puts behind the terminator of a nested shell's load options, followed by the
// command line to run as it stands: the nested shell's word splitting would lose its quotes and
// escapes. Any other reader of the options stops at the terminator.
inline constexpr EFI_GUID kVerbatimCommandMark = {
    0x9C1D43E2, 0x5B7A, 0x4F08, {0xA6, 0x3E, 0x71, 0x0B, 0xD2, 0x58, 0xC4, 0x19}};

// The size in bytes of a device path held in memory, end node included.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path);
Result<Buffer> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path);
// The names of the media file-path nodes from `path` to its end, joined by exactly one '\'.
// EFI_UNSUPPORTED when another kind of node comes first.
Result<WideString> FilePathOfNodes(const EFI_DEVICE_PATH_PROTOCOL* path);

class Shell final : public ConsoleSide,
                    public ConsoleHost,
                    public DynamicCommands,
                    public CommandFileFinder,
                    public BuiltInServices {
 public:
  // The deepest nesting of command lines (a script that runs itself, an alias that pipes into
  // itself): beyond it a line fails with EFI_OUT_OF_RESOURCES instead of overrunning the stack.
  static constexpr size_t kMaximumNesting = 32;

  Shell(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
  ~Shell();

  // The whole session, from the consoles to the exit.
  EFI_STATUS Run();

  // --- What commands and the other Parts reach ----------------------------------------------
  EFI_HANDLE ImageHandle() const { return image_; }
  EFI_SHELL_PROTOCOL& Protocol() { return protocol_; }
  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters() { return parameters_; }
  CommandRegistry& Registry() { return registry_; }
  Environment& Env() { return environment_; }
  AliasStore& Aliases() { return aliases_; }
  ScriptStack& Scripts() { return scripts_; }
  const TextCollation& Collation() const override { return collation_; }
  bool& ScriptEcho() override { return script_echo_; }
  void RequestShellExit(bool script_only, UINT64 code) override {
    registry_.RequestShellExit(script_only, code);
  }
  bool BatchIsActive() const override { return !scripts_.Empty(); }
  ScriptFrame* CurrentScript() override { return scripts_.Current(); }
  HandleIndex& Handles() override { return handle_index_; }
  Result<Vector<WideString>> BuiltInCommandNames() const override;
  Result<> RebuildMappings() override { return CreateInitialMappings(); }
  Result<> MapNewFileSystems() override;
  void ReattachConsoles() override;
  bool IsBuiltInAlias(WideView alias) const override { return registry_.MatchesAliasEntry(alias); }
  void SetFullScreenEditor(bool running) override {
    full_screen_editor_ = running;
    halt_output_ = false;
  }
  void EnablePageBreak() override { page_break_ = true; }
  UINT16 OptionBits() const { return option_bits_; }

  // --- One command line (execute.cpp) ------------------------------------------------------
  Result<> ExecuteCommandLine(WideView line, EFI_STATUS* command_status);
  // With `verbatim`, the load options carry that text behind their terminator too (see
  // kVerbatimCommandMark), for a nested shell to run exactly as it was given.
  Result<> StartImageWithParameters(EFI_HANDLE* parent, const EFI_DEVICE_PATH_PROTOCOL* path,
                                    WideView line, CHAR16** environment, EFI_STATUS* start_status,
                                    WideView verbatim = {});
  void StoreLastError(UINT64 code);

  // --- Scripts (script_runner.cpp) -------------------------------------------------------------
  Result<> ExecuteScriptFile(WideView path, WideView line);

  // --- The shell protocol's members (shell_protocol.cpp, mappings.cpp, file_search.cpp) --------
  const CHAR16* HandOut(WideString text);  // freed after the current command line
  void ReleaseCommandBuffers(size_t kept);
  size_t BufferMark() const { return buffers_.size(); }

  Result<EFI_FILE_PROTOCOL*> OpenFileByName(WideView path, UINT64 mode);
  Result<EFI_FILE_PROTOCOL*> CreateFile(WideView path, UINT64 attributes);
  Result<> CloseFile(SHELL_FILE_HANDLE file);
  Result<> DeleteFileByName(WideView path);
  Result<EFI_FILE_PROTOCOL*> OpenFileByDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path, UINT64 mode,
                                                  UINT64 attributes);
  Result<Buffer> DevicePathFromFilePath(WideView path);
  Result<WideString> FilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path);
  Result<EFI_FILE_PROTOCOL*> OpenRootByHandle(EFI_HANDLE device);
  Result<EFI_FILE_PROTOCOL*> OpenRoot(const EFI_DEVICE_PATH_PROTOCOL* path);
  Result<> FindFiles(WideView pattern, EFI_SHELL_FILE_INFO*& list, size_t literal_length = 0);
  Result<> FindFilesInDir(SHELL_FILE_HANDLE directory, EFI_SHELL_FILE_INFO*& list);
  Result<> OpenFileList(WideView path, UINT64 mode, EFI_SHELL_FILE_INFO*& list);
  Result<> Execute(EFI_HANDLE* parent, WideView line, CHAR16** environment,
                   EFI_STATUS* status_code);
  Result<WideString> GetHelpText(WideView command, const CHAR16* sections);
  // The page among the strings of the program "<manual name>.efi" on the search path.
  Result<WideString> HelpFromProgramPackages(WideView manual_name, WideView command,
                                             const CHAR16* sections);

  // Mappings.
  Result<> CreateInitialMappings();
  Result<> AddMapEntry(WideView name, const EFI_DEVICE_PATH_PROTOCOL* path, bool extend_path);
  MapEntry* FindMapEntryByName(WideView name);
  Result<WideString> MappingNamesOf(const EFI_DEVICE_PATH_PROTOCOL* path);
  Result<> SetMap(const EFI_DEVICE_PATH_PROTOCOL* path, WideView name);
  Result<WideString> CurrentDirectoryOf(std::optional<WideView> mapping);
  Result<> SetCurDir(std::optional<WideView> mapping, WideView directory);
  MapEntry* CurrentMapping() { return current_mapping_; }
  void ForgetCurrentMapping() { current_mapping_ = nullptr; }
  std::span<Owned<MapEntry>> Mappings() { return mappings_; }

  // The open-file list.
  SHELL_FILE_HANDLE RememberOpenFile(SHELL_FILE_HANDLE file, WideView path);
  bool ForgetOpenFile(SHELL_FILE_HANDLE file);
  const OpenFileEntry* FindOpenFile(SHELL_FILE_HANDLE file) const;

  bool IsRootShell() const { return root_shell_; }

  // --- ConsoleSide, ConsoleHost, DynamicCommands, CommandFileFinder ----------------------------
  Result<> ReadConsoleLine(UINTN* size, void* buffer) override;
  bool ConsoleOutputSuppressed() const override {
    return (option_bits_ & kOptionNoConsoleOut) != 0;
  }
  EFI_BOOT_SERVICES& BootServices() override { return *boot_services_; }
  EFI_SYSTEM_TABLE& SystemTable() override { return *system_table_; }
  EFI_SHELL_PROTOCOL& ShellProtocol() override { return protocol_; }
  bool AsciiKeyInput() const override { return ascii_key_input_; }
  bool PageBreakEnabled() const override { return page_break_; }
  void SetPageBreak(bool enabled) override { page_break_ = enabled; }
  bool& HaltOutput() override { return halt_output_; }
  Result<bool> AskToContinue() override;
  void SignalBreak() override;
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* LookupDynamicCommand(WideView name) const override;
  Result<WideString> FindFileOnPath(WideView name) override;

  // Key notification, from the console driver's context.
  EFI_STATUS BreakKeyNotify(const EFI_KEY_DATA& key);
  void ClearBreak();

 private:
  // session.cpp
  Result<> StartUp();
  Result<> InstallConsole();
  Result<> InstallParameters();
  Result<> InstallShellProtocol();
  void RestoreShellProtocols();
  Result<> ReadOptions();
  Result<> SetStartupVariables();
  Result<> ArmBreakKeys();
  void PrintBanner();
  Result<> RunStartupCommandOrScript();
  Result<> RunStartupScript();
  void PromptLoop();
  Result<bool> ReadInputLine(bool at_start, UINTN* size, void* buffer);
  void PrintPrompt();
  void ShutDown();
  void UpdateTableCrc();

  // execute.cpp
  Result<> ExecuteExpanded(WideView line, EFI_STATUS* command_status);
  // A line with its alias, variables and help shortcut put in, as it runs.
  Result<WideString> Expand(WideView line);
  Result<> CheckPipeSegments(WideView line);
  Result<> RunPipedCommandLine(WideView line, EFI_FILE_PROTOCOL* std_in);
  // The status that a command or program left; none where the line's own status stands.
  using CommandStatus = std::optional<EFI_STATUS>;
  Result<> RunCommandOrFile(CommandKind kind, WideView word, WideView line,
                            EFI_STATUS* command_status);
  Result<> DispatchCommand(CommandKind kind, WideView word, WideView line,
                           CommandStatus& command_status);
  Result<> RunBuiltIn(WideView word, WideView line, CommandStatus& command_status);
  void CheckCurrentDirectory();
  // Message 11 with the script line while a script runs, else message 10.
  void PrintErrorStatus(EFI_STATUS status);

  // redirect.cpp: the consoles and standard files before a redirection, and its stand-ins.
  struct StreamState {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in;
    EFI_HANDLE con_in_handle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out;
    EFI_HANDLE con_out_handle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* std_err;
    EFI_HANDLE std_err_handle;
    SHELL_FILE_HANDLE in;
    SHELL_FILE_HANDLE out;
    SHELL_FILE_HANDLE err;
    Owned<FileTextInput> text_in;
    Owned<FileTextOutput> text_out;
    Owned<FileTextOutput> text_err;
  };
  StreamState SaveStreams();
  Result<> ApplyRedirections(const Redirections& redirections, StreamState& state);
  void RestoreStreams(StreamState& state);

  EFI_HANDLE image_;
  EFI_SYSTEM_TABLE* system_table_;
  EFI_BOOT_SERVICES* boot_services_;
  Shell* enclosing_ = nullptr;  // the shell that was TheShell() before this one

  // Options of the shell's own command line.
  UINT16 option_bits_ = 0;
  UINTN startup_delay_ = 5;
  WideString startup_command_;
  WideString startup_options_;
  WideString verbatim_command_;  // from the load options of a shell started by Execute

  // Consoles and standard files.
  Owned<ScrollbackConsole> console_;
  ConsoleInputFile stdin_file_{*this};
  ConsoleOutputFile stdout_file_;
  ConsoleOutputFile stderr_file_;
  NulFile nul_file_;
  Owned<FileTextInput> nul_input_;  // ConIn with -noconsolein
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* saved_con_in_ = nullptr;
  EFI_HANDLE saved_con_in_handle_ = nullptr;
  // The consoles that ReattachConsoles found in place of gone ones, so that a command's saved
  // streams are put back as the new devices.
  struct ConsoleMove {
    const void* gone;
    void* interface;
    EFI_HANDLE handle;
  };
  Vector<ConsoleMove> console_moves_;
  template <typename Protocol>
  void FollowConsoleMoves(Protocol*& interface, EFI_HANDLE& handle) const;
  EFI_SHELL_PARAMETERS_PROTOCOL* parameters_ = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL* parent_parameters_ = nullptr;
  ArgumentVector shell_words_;
  bool root_shell_ = false;

  // State of the session.
  bool page_break_ = false;
  bool halt_output_ = false;
  bool full_screen_editor_ = false;
  bool ascii_key_input_ = false;
  bool input_is_8bit_ = false;  // standard input from a file or pipe holds 8-bit text
  bool insert_mode_ = true;
  bool script_echo_ = true;
  bool protocol_installed_ = false;
  EFI_HII_HANDLE core_hii_ = nullptr;
  size_t nesting_ = 0;
  LineHistory history_;
  Vector<WideString> buffers_;  // handed out to callers, freed after the command line
  Vector<PipeRecord> pipes_;    // the newest last
  Vector<OpenFileEntry> open_files_;
  Vector<void*> key_notify_handles_;
  struct ReplacedShell {
    EFI_SHELL_PROTOCOL* interface;
    EFI_HANDLE handle;
  };
  Vector<ReplacedShell> replaced_shells_;
  Buffer image_device_path_;
  Buffer image_file_path_;

  // Stores.
  ProtocolCollation collation_;
  RuntimeVariableStore variables_;
  Environment environment_;
  CommandRegistry registry_;
  AliasStore aliases_;
  ScriptStack scripts_;
  Vector<Owned<MapEntry>> mappings_;
  MapEntry* current_mapping_ = nullptr;
  UINT64 file_system_count_ = 0;
  UINT64 block_device_count_ = 0;

  EFI_SHELL_PROTOCOL protocol_;
  HandleIndex handle_index_{*boot_services_};
};

// The protocol's table, whose members reach the shell through TheShell().
EFI_SHELL_PROTOCOL MakeShellProtocolTable();

// The shell whose protocol is being called; the protocol's members carry no `This`.
Shell* TheShell();

// The image entry: the shell for this image, from its start to its exit.
EFI_STATUS ShellImageEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

// Registers the built-in command sets; the image entry calls it before the session starts.
Result<> RegisterCommandSets(CommandRegistry& registry, EFI_HANDLE image);
