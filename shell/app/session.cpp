// The shell's life: start-up, the prompt loop and the exit that undoes every change made to the
// system table, the handle database and the consoles.
#include <algorithm>
#include <cstring>

#include "base/device_path/device_path.h"
#include "base/hii/package_list.h"
#include "base/language.h"
#include "base/print/format.h"
#include "base/services.h"
#include "base/string/bounded.h"
#include "base/string/path.h"
#include "shell/app/core_messages.h"
#include "shell/app/shell.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/protocol_names.h"
#include "shell/lib/shell_library.h"
#include "shell/lib/string_package.h"
#include "uefi/unicode_collation.h"
#include "ui/setup/lib/consoles.h"

namespace {

// The shell that TheShell() hands out. Shells nest: each constructor saves the previous value in
// enclosing_ and its destructor puts it back, so this is null only while no Shell object exists.
constinit Shell* g_shell = nullptr;

constexpr WideView kSupplier = u"Zera";
constexpr CHAR16 kByteOrderMark = 0xFEFF;
// The package list of the core's messages.
constexpr EFI_GUID kCorePackageList = {
    0x6E21B0C4, 0x8D3F, 0x4A57, {0xB9, 0x12, 0x3C, 0x7E, 0x05, 0xA4, 0xD8, 0x61}};
constexpr WideView kStartupScript = u"startup.nsh";
// Stall counts in microseconds, so one step of the startup countdown takes one second; a
// startup_delay_ of 5 waits up to five seconds.
constexpr UINTN kCountdownStall = 1000000;
constexpr UINT32 kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightControl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
constexpr CHAR16 kControlC = 0x03;
constexpr CHAR16 kControlS = 0x13;
constexpr UINT16 kScanEscape = 0x17;

struct StartupOptionWord {
  WideView word;
  UINT16 bit;
};
// ReadOptions compares a word with these entries whole and without regard to case. Only -delay may
// take a value, and that value is the next word, not a part of this one.
constexpr StartupOptionWord kStartupOptions[] = {
    {u"-startup", kOptionStartup},
    {u"-nostartup", kOptionNoStartup},
    {u"-noconsoleout", kOptionNoConsoleOut},
    {u"-noconsolein", kOptionNoConsoleIn},
    {u"-nointerrupt", kOptionNoInterrupt},
    {u"-nomap", kOptionNoMap},
    {u"-noversion", kOptionNoVersion},
    {u"-nonest", kOptionNoNest},
    {u"-delay", kOptionDelay},
    {u"-exit", kOptionExit},
};

// The keys registered for Ctrl-C and for Ctrl-S, in registration order.
struct BreakKey {
  // Either the plain letter, which needs a Ctrl shift state beside it, or the control character
  // itself.
  CHAR16 character;
  UINT32 shift;
};
// Four entries for one key combination: left and right Ctrl are separate shift states, and a
// console may report the letter with Ctrl held or the control character. BreakKeyNotify has to
// recognise whatever is registered here and in kHaltKeys.
constexpr BreakKey kBreakKeys[] = {{u'c', kLeftControl},
                                   {u'c', kRightControl},
                                   {kControlC, kLeftControl},
                                   {kControlC, kRightControl}};
constexpr BreakKey kHaltKeys[] = {{u's', kLeftControl},
                                  {u's', kRightControl},
                                  {kControlS, kLeftControl},
                                  {kControlS, kRightControl}};

// Key notifications carry no context pointer, so the shell is found through TheShell(). With
// nested shells the innermost one gets the key, whichever of them registered it.
EFI_STATUS EFIAPI BreakKeyNotifyEntry(EFI_KEY_DATA* key) {
  Shell* shell = TheShell();
  if (shell == nullptr || key == nullptr) return EFI_SUCCESS;
  return shell->BreakKeyNotify(*key);
}

// The instance of the second collation protocol whose languages fit "PlatformLang", else the
// first instance, else null.
EFI_UNICODE_COLLATION_PROTOCOL* ChooseCollation(EFI_BOOT_SERVICES& services) {
  // Two passes in one: the first instance that opens is remembered in chosen, while the loop goes
  // on looking for one whose languages fit. A null result makes StartUp fall back to the older
  // protocol.
  EFI_GUID guid = EFI_UNICODE_COLLATION2_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(services.LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) {
    return nullptr;
  }
  // LocateHandleBuffer leaves the array to its caller; adopting it here frees it on each of the
  // returns below.
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  auto language = ReadGlobalVariableAllocated(u"PlatformLang");
  EFI_UNICODE_COLLATION_PROTOCOL* chosen = nullptr;
  for (UINTN index = 0; index < count; ++index) {
    void* interface = nullptr;
    if (EFI_ERROR(services.HandleProtocol(handles[index], &guid, &interface))) continue;
    auto* candidate = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(interface);
    if (chosen == nullptr) chosen = candidate;
    // Without a "PlatformLang" nothing can fit better than the first instance, so the search ends
    // there. An instance that lists no languages is passed over for matching but can still be the
    // fallback, as chosen was set just before.
    if (!language || candidate->SupportedLanguages == nullptr) {
      if (!language) break;
      continue;
    }
    // The length is bounded by the size of the variable, so a value stored without a terminating
    // zero is not read past its end.
    const std::string_view wanted(
        reinterpret_cast<const char*>(language->data.get()),
        AsciiStrLengthMax(reinterpret_cast<const CHAR8*>(language->data.get()), language->size));
    if (FindBestLanguage(candidate->SupportedLanguages, LanguageForm::kRfc4646, {wanted})) {
      return candidate;
    }
  }
  return chosen;
}

// Puts back the quotes that splitting with Quotes::kStrip took away, for words that need them: a b
// becomes "a b", while copy stays as it is. Without this a word with a space would split in two
// when the line is parsed again.
Result<WideString> Quoted(WideView word) {
  WideString text;
  const bool quote = word.find(u' ') != WideView::npos;
  if (quote) TRY(text.Append(u'"'));
  TRY(text.Append(word));
  if (quote) TRY(text.Append(u'"'));
  return text;
}

// The line editor's view of the console.
class ConsoleTerminal final : public EditorTerminal {
  static constexpr size_t kEchoPiece = 64;

 public:
  ConsoleTerminal(EFI_SYSTEM_TABLE& table, EFI_BOOT_SERVICES& services, ScrollbackConsole* console)
      : table_(table), services_(services), console_(console) {}

  // Waits on the key event and then reads. The event can fire without a key to deliver, which
  // gives EFI_NOT_READY and goes back to waiting; any other error ends the read.
  Result<EFI_INPUT_KEY> ReadKey() override {
    for (;;) {
      UINTN index = 0;
      TRY_STATUS(services_.WaitForEvent(1, &table_.ConIn->WaitForKey, &index));
      EFI_INPUT_KEY key{};
      const EFI_STATUS status = table_.ConIn->ReadKeyStroke(table_.ConIn, &key);
      if (status == EFI_NOT_READY) continue;
      TRY_STATUS(status);
      return key;
    }
  }
  // In terminated pieces from the stack: echoing a key needs no memory.
  void Write(WideView text) override {
    // OutputString needs terminated text and a WideView need not have a terminator, hence the copy
    // with one extra place. 150 characters go out as pieces of 64, 64 and 22.
    CHAR16 piece[kEchoPiece + 1];
    while (!text.empty()) {
      const size_t length = std::min(text.size(), kEchoPiece);
      std::memcpy(piece, text.data(), length * sizeof(CHAR16));
      piece[length] = 0;
      table_.ConOut->OutputString(table_.ConOut, piece);
      text.remove_prefix(length);
    }
  }
  void SetCursor(size_t column, size_t row) override {
    table_.ConOut->SetCursorPosition(table_.ConOut, column, row);
  }
  // console_ may be null, and then both scroll calls do nothing: there is no history to show.
  void ScrollBack(bool down) override {
    if (console_ != nullptr) console_->Scroll(down);
  }
  void ReturnToLive() override {
    if (console_ != nullptr) console_->ReturnToLive();
  }
  Result<> PauseForEnter() override {
    PromptAnswer answer;
    return PromptUser(PromptKind::kEnterToContinue, FindMessage(kCoreMessages, 6), answer);
  }

 private:
  EFI_SYSTEM_TABLE& table_;
  EFI_BOOT_SERVICES& services_;
  ScrollbackConsole* console_;
};

// File-name completion through the shell's own search.
class FileNameCompleter final : public EditorCompleter {
 public:
  explicit FileNameCompleter(Shell& shell) : shell_(shell) {}

  // Builds a wildcard pattern from the typed word and returns the bare names that match, without
  // their directory. With fs0:\dir as current directory, ab gives fs0:\dir\ab* and \ab gives
  // fs0:\ab*. A word with a colon already names its mapping and is used as typed.
  Result<Vector<WideString>> Complete(WideView word, bool directories_only) override {
    WideString pattern;
    size_t literal = 0;
    if (word.find(u':') == WideView::npos) {
      if (auto current = shell_.CurrentDirectoryOf(std::nullopt); current) {
        if (!word.empty() && word[0] == u'\\') {
          TRY(pattern.Append(current->View().substr(0, current->View().find(u':') + 1)));
        } else {
          TRY(pattern.Append(*current));
          TRY(pattern.Append(u'\\'));
        }
        literal = pattern.size();
      }
    }
    TRY(pattern.Append(word));
    TRY(pattern.Append(u'*'));
    EFI_SHELL_FILE_INFO* list = nullptr;
    Vector<WideString> names;
    if (!shell_.FindFiles(pattern, list, literal)) {
      if (list != nullptr) shell_.Protocol().FreeFileList(&list);  // what came before an error
      return names;
    }
    // The list is circular and its head is a bare link holder with no file, so the walk starts
    // behind the head and stops on coming back to it.
    for (EFI_LIST_ENTRY* link = list->Link.ForwardLink; link != &list->Link;
         link = link->ForwardLink) {
      // The cast holds because Link is the first member of EFI_SHELL_FILE_INFO; a link's address
      // is its entry's address.
      auto* entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(link);
      const WideView name = ViewOf(entry->FileName);
      if (name == u"." || name == u"..") continue;
      // An entry without file information cannot be shown to be a directory, so it is left out
      // when only directories are wanted.
      if (directories_only &&
          (entry->Info == nullptr || (entry->Info->Attribute & EFI_FILE_DIRECTORY) == 0)) {
        continue;
      }
      // When memory runs out the loop ends, not the function: the names gathered so far are still
      // offered and the list below is still freed.
      auto copy = WideString::From(name);
      if (!copy || !names.Append(std::move(*copy))) break;
    }
    shell_.Protocol().FreeFileList(&list);
    return names;
  }

 private:
  Shell& shell_;
};

}  // namespace

Shell* TheShell() { return g_shell; }

// Size in bytes with the end node included: an 8-byte node and the 4-byte end node give 12. A null
// path gives 0. A node that claims to be shorter than its own header stops the walk, since
// advancing by such a length could stand still forever.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return 0;
  const EFI_DEVICE_PATH_PROTOCOL* node = path;
  while (!IsEndOfDevicePath(node)) {
    if (DevicePathNodeLength(node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    node = AdvanceDevicePathNode(node);
  }
  return reinterpret_cast<const UINT8*>(node) - reinterpret_cast<const UINT8*>(path) +
         sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

// The copy is independent of the path it came from, so it stays valid when the handle that carried
// the path goes away. Null is refused, not turned into an empty buffer.
Result<Buffer> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return Failure(EFI_INVALID_PARAMETER);
  return Buffer::CopyOf(BytesAt(path, DevicePathSize(path)));
}

// Makes this shell the current one for TheShell() and the built-in services, but publishes nothing
// yet: the changes to firmware state belong to StartUp, and Run pairs them with ShutDown. The
// collation has no protocol behind it until StartUp calls Use.
Shell::Shell(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table)
    : image_(image_handle),
      system_table_(system_table),
      boot_services_(system_table->BootServices),
      stdout_file_(*this, *system_table, false),
      stderr_file_(*this, *system_table, true),
      variables_(*system_table->RuntimeServices),
      environment_(variables_),
      registry_(collation_, this),
      aliases_(variables_, registry_) {
  protocol_ = MakeShellProtocolTable();
  enclosing_ = g_shell;
  g_shell = this;
  SetBuiltInServices(this);
}

// Hands the role of current shell back to the enclosing one. This is right only when shells end in
// the reverse order of their creation, the inner one first.
Shell::~Shell() {
  g_shell = enclosing_;
  SetBuiltInServices(enclosing_);
}

// The checksum covers the header that holds it, and by the UEFI rules the field counts as zero
// during the calculation. It has to be called after a change to the console fields, or the table
// no longer matches its checksum.
void Shell::UpdateTableCrc() {
  system_table_->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  boot_services_->CalculateCrc32(system_table_, system_table_->Hdr.HeaderSize, &crc);
  system_table_->Hdr.CRC32 = crc;
}

// Puts the scroll-back console in front of the present output device. The table is changed only
// after the buffers are sized and the protocol is installed, so on failure the old console is
// still in place and console_ is empty, which tells ShutDown that there is nothing to undo.
Result<> Shell::InstallConsole() {
  console_ = TRY(Owned<ScrollbackConsole>::Make(*this, system_table_->ConOut,
                                                system_table_->ConsoleOutHandle));
  auto sized = console_->SizeBuffers();
  EFI_GUID guid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
  // Passed by address because InstallProtocolInterface would create a handle if given a null one;
  // a local copy keeps image_ itself out of its reach.
  EFI_HANDLE handle = image_;
  if (sized) {
    sized = FromStatus(boot_services_->InstallProtocolInterface(
        &handle, &guid, EFI_NATIVE_INTERFACE, console_->Protocol()));
  }
  if (!sized) {
    console_.Reset();
    return sized;
  }
  system_table_->ConsoleOutHandle = image_;
  system_table_->ConOut = console_->Protocol();
  UpdateTableCrc();
  return {};
}

// Points input, output and error output at working devices again after a console device has gone.
// What the shell has placed in the table, the nul input or the scroll-back console, is taken out
// for the time of the repointing and then put back on top of the new device.
void Shell::ReattachConsoles() {
  const auto moved = [&](const void* gone, void* interface, EFI_HANDLE handle) {
    // Records the old and new interface for a stream that really changed. The old pointer serves
    // only as a value to compare; it may belong to a driver that is gone and must not be called.
    if (gone != interface) (void)console_moves_.Append(ConsoleMove{gone, interface, handle});
  };
  // Input: the device the session reads, also when -noconsolein keeps it aside.
  if (nul_input_) {
    system_table_->ConIn = saved_con_in_;
    system_table_->ConsoleInHandle = saved_con_in_handle_;
  }
  const void* const gone_input = system_table_->ConIn;
  if (RepointSystemConsole(Console::kIn)) {
    moved(gone_input, system_table_->ConIn, system_table_->ConsoleInHandle);
  }
  if (nul_input_) {
    // ShutDown restores these saved fields, so they have to follow the move; otherwise the table
    // would end up with the device that has gone.
    saved_con_in_ = system_table_->ConIn;
    saved_con_in_handle_ = system_table_->ConsoleInHandle;
    system_table_->ConIn = nul_input_->Protocol();
    system_table_->ConsoleInHandle = nul_input_->Handle();
  }
  // Output: the scroll-back console stays in the table and goes on with the new device; an
  // output redirected for this command stays so.
  if (console_) {
    // RepointSystemConsole works on the table's own fields. The device under the scroll-back
    // console is therefore put there for the call, Rebind takes over the result, and the console
    // that was shown before, redirected or not, returns afterwards.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const shown = system_table_->ConOut;
    EFI_HANDLE const shown_handle = system_table_->ConsoleOutHandle;
    system_table_->ConOut = console_->Replaced();
    system_table_->ConsoleOutHandle = console_->ReplacedHandle();
    if (RepointSystemConsole(Console::kOut)) {
      console_->Rebind(system_table_->ConOut, system_table_->ConsoleOutHandle);
    }
    system_table_->ConOut = shown;
    system_table_->ConsoleOutHandle = shown_handle;
  } else {
    const void* const gone_output = system_table_->ConOut;
    if (RepointSystemConsole(Console::kOut)) {
      moved(gone_output, system_table_->ConOut, system_table_->ConsoleOutHandle);
    }
  }
  const void* const gone_errors = system_table_->StdErr;
  if (RepointSystemConsole(Console::kErr)) {
    moved(gone_errors, system_table_->StdErr, system_table_->StandardErrorHandle);
  }
  UpdateTableCrc();
}

// Publishes the shell's own parameters on its image handle and fixes whether this is the outermost
// shell. A parameters protocol already on the handle means that another shell started this image:
// its streams are inherited and its interface is kept in parent_parameters_ for ShutDown to put
// back.
Result<> Shell::InstallParameters() {
  EFI_GUID parameters_guid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
  void* parent = nullptr;
  if (EFI_ERROR(boot_services_->OpenProtocol(image_, &parameters_guid, &parent, image_, nullptr,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    parent = nullptr;
  }
  parent_parameters_ = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL*>(parent);
  root_shell_ = parent_parameters_ == nullptr;
  parameters_ = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL*>(
      PoolAllocZeroed(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL)));
  if (parameters_ == nullptr) return Failure(EFI_OUT_OF_RESOURCES);

  // The words: "ShellOpt" when it is set, with the image's load options copied over its start.
  EFI_GUID image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  boot_services_->OpenProtocol(image_, &image_guid, reinterpret_cast<void**>(&loaded), image_,
                               nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  WideString text;
  if (auto stored = variables_.Read(SHELL_VARIABLE_GUID, u"ShellOpt"); stored) {
    // A stored value has no terminator of its own; TextFromBytes ends it.
    text = TRY(TextFromBytes(stored->Value));
  }
  if (loaded != nullptr && loaded->LoadOptions != nullptr && loaded->LoadOptionsSize >= 2) {
    const ByteView bytes = BytesAt(loaded->LoadOptions, loaded->LoadOptionsSize);
    WideString options = TRY(TextFromBytes(bytes));
    // Byte offset just behind the options and their terminator, where a marked verbatim command
    // may follow. Options of 10 characters put it at 22; the 16-byte mark then ends at 38 and the
    // command starts there. Shorter data holds no mark and is not read beyond its end.
    const size_t marked = (options.size() + 1) * sizeof(CHAR16);
    if (bytes.size() >= marked + sizeof(EFI_GUID) &&
        LoadFrom<EFI_GUID>(bytes, marked) == kVerbatimCommandMark) {
      verbatim_command_ = TRY(TextFromBytes(bytes.subspan(marked + sizeof(EFI_GUID))));
    }
    // The load options replace as many characters as they have, and the rest of "ShellOpt" stays.
    // Options abc over a stored uvwxyz give abcxyz; options at least as long as the stored text
    // replace it whole.
    if (options.size() >= text.size()) {
      text = std::move(options);
    } else {
      WideString combined = TRY(WideString::From(options));
      TRY(combined.Append(text.View().substr(options.size())));
      text = std::move(combined);
    }
  }
  // shell_words_ is a member because parameters_ takes its Argv from it; the words have to last as
  // long as the published protocol does.
  if (!text.empty()) shell_words_ = TRY(SplitIntoArguments(text, Quotes::kStrip));
  parameters_->Argv = shell_words_.Argv();
  parameters_->Argc = shell_words_.Argc();

  if (root_shell_) {
    parameters_->StdIn = stdin_file_.Protocol();
    parameters_->StdOut = stdout_file_.Protocol();
    parameters_->StdErr = stderr_file_.Protocol();
    EFI_HANDLE handle = image_;
    return FromStatus(boot_services_->InstallProtocolInterface(&handle, &parameters_guid,
                                                               EFI_NATIVE_INTERFACE, parameters_));
  }
  // A nested shell writes and reads where its parent does, so a redirection made for the command
  // that started it also holds for what it runs.
  parameters_->StdIn = parent_parameters_->StdIn;
  parameters_->StdOut = parent_parameters_->StdOut;
  parameters_->StdErr = parent_parameters_->StdErr;
  return FromStatus(boot_services_->ReinstallProtocolInterface(image_, &parameters_guid,
                                                               parent_parameters_, parameters_));
}

// Publishes protocol_ so that programs find this shell. With no other shell present it goes on the
// image handle; otherwise it takes the place of each instance found, and replaced_shells_ keeps
// what RestoreShellProtocols needs to reverse that.
Result<> Shell::InstallShellProtocol() {
  // The event comes first because it is a field of the structure that is published below: a
  // program could use the protocol as soon as it is installed.
  TRY_STATUS(boot_services_->CreateEvent(0, 0, nullptr, nullptr, &protocol_.ExecutionBreak));
  EFI_GUID guid = EFI_SHELL_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(boot_services_->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles)) ||
      count == 0) {
    PoolFree(handles);
    EFI_HANDLE handle = image_;
    TRY_STATUS(
        boot_services_->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, &protocol_));
    protocol_installed_ = true;
    return {};
  }
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  for (UINTN index = 0; index < count; ++index) {
    void* old = nullptr;
    if (EFI_ERROR(boot_services_->OpenProtocol(handles[index], &guid, &old, image_, nullptr,
                                               EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    // Room is reserved before the swap so that the Append after it cannot fail for want of memory.
    // A replaced instance that went unrecorded could not be put back at the end. If there is no
    // room, the swaps already made are undone.
    if (auto reserved = replaced_shells_.Reserve(replaced_shells_.size() + 1); !reserved) {
      RestoreShellProtocols();
      return reserved;
    }
    if (EFI_ERROR(
            boot_services_->ReinstallProtocolInterface(handles[index], &guid, old, &protocol_))) {
      continue;
    }
    (void)replaced_shells_.Append(
        ReplacedShell{static_cast<EFI_SHELL_PROTOCOL*>(old), handles[index]});
  }
  protocol_installed_ = true;
  return {};
}

// Reverses InstallShellProtocol along the path it took: an empty replaced_shells_ means the
// protocol sat on the image handle, otherwise each old interface goes back on its handle. Both
// marks are cleared, so a second call does nothing.
void Shell::RestoreShellProtocols() {
  EFI_GUID guid = EFI_SHELL_PROTOCOL_GUID;
  if (replaced_shells_.empty()) {
    if (protocol_installed_) boot_services_->UninstallProtocolInterface(image_, &guid, &protocol_);
  } else {
    for (const ReplacedShell& replaced : replaced_shells_) {
      boot_services_->ReinstallProtocolInterface(replaced.handle, &guid, &protocol_,
                                                 replaced.interface);
      // A Ctrl-C typed while this shell ran was this shell's: the one that started it has not
      // been interrupted and goes on as it was.
      if (replaced.interface->ExecutionBreak != nullptr) {
        // CheckEvent is called for its side effect: it clears the event if it was signalled.
        boot_services_->CheckEvent(replaced.interface->ExecutionBreak);
      }
    }
    replaced_shells_.Clear();
  }
  protocol_installed_ = false;
}

// Reads options up to the first word that is neither an option nor the image name; from there on
// everything is the command to run. An unknown word with a leading dash is an error only before
// that point, so the command's own options pass through untouched.
Result<> Shell::ReadOptions() {
  const std::span<const CHAR16* const> words = shell_words_.Words();
  for (size_t index = 0; index < words.size(); ++index) {
    const WideView word = ViewOf(words[index]);
    bool matched = false;
    for (const StartupOptionWord& option : kStartupOptions) {
      if (!collation_.SameNoCase(word, option.word)) continue;
      option_bits_ |= option.bit;
      matched = true;
      // The value is optional and may start with a colon: -delay 3 and -delay :3 both set 3 and
      // skip the value. In -delay run.nsh the second word is no number, so the delay stays as it
      // was and the next round takes run.nsh as the command.
      if (option.bit == kOptionDelay && index + 1 < words.size() && words[index + 1] != nullptr) {
        WideView value = ViewOf(words[index + 1]);
        if (!value.empty() && value[0] == u':') value.remove_prefix(1);
        if (auto delay = ParseNumberText(value, {}); delay) {
          startup_delay_ = static_cast<UINTN>(*delay);
          ++index;
        }
      }
      break;
    }
    if (matched) continue;
    if (!word.empty() && word[0] == u'-') {
      (void)Print(Core::kBadStartupArgument, word);
      return Failure(EFI_INVALID_PARAMETER);
    }
    if (index == 0) continue;  // the image's own name
    // A command to run takes the place of the startup script, unless -startup was also given;
    // RunStartupCommandOrScript tests that one first.
    option_bits_ |= kOptionNoStartup;
    if (!verbatim_command_.empty()) {
      // A line from Execute runs as it was given, quotes and escapes included.
      startup_command_ = std::move(verbatim_command_);
      break;
    }
    // The command and its arguments are kept apart and joined with a space later. After splitting,
    // copy "a b" c gives startup_command_ copy and startup_options_ "a b" c, with the quotes
    // restored.
    startup_command_ = TRY(Quoted(word));
    for (size_t rest = index + 1; rest < words.size(); ++rest) {
      if (rest > index + 1) TRY(startup_options_.Append(u' '));
      const WideString quoted = TRY(Quoted(ViewOf(words[rest])));
      TRY(startup_options_.Append(quoted));
    }
    break;
  }
  return {};
}

void Shell::PrintBanner() {
  // The major number is in the high 16 bits and the minor in the low 16: 0x00020046 prints as 2
  // and 70.
  const UINT32 revision = system_table_->Hdr.Revision;
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_->ConOut; out && out->Mode) {
    out->SetCursorPosition(out, 0, out->Mode->CursorRow);
  }
  (void)Print(Core::kBanner, u"Interactive", protocol_.MajorVersion, protocol_.MinorVersion);
  (void)Print(Core::kSupplier, kSupplier);
  (void)Print(Core::kFirmwareVersion, revision >> 16, revision & 0xFFFF,
              ViewOf(system_table_->FirmwareVendor), system_table_->FirmwareRevision);
}

// Only the last variable decides the result; failures of the ones before it are ignored. As
// StartUp passes the result on, failing to set uefiversion ends the shell.
Result<> Shell::SetStartupVariables() {
  if (!registry_.Profiles().empty()) {
    (void)environment_.SetShellVariable(u"profiles", registry_.Profiles(), true);
  }
  // FormatWide is given the size in bytes, 100 here for 50 characters.
  CHAR16 text[50];
  FormatWide(text, sizeof(text), u"%d", 3);
  (void)environment_.SetShellVariable(u"uefishellsupport", ViewOf(text), true);
  FormatWide(text, sizeof(text), u"%d.%d", protocol_.MajorVersion, protocol_.MinorVersion);
  (void)environment_.SetShellVariable(u"uefishellversion", ViewOf(text), true);
  const UINT32 revision = system_table_->Hdr.Revision;
  FormatWide(text, sizeof(text), u"%d.%d", revision >> 16, revision & 0xFFFF);
  return environment_.SetShellVariable(u"uefiversion", ViewOf(text), true);
}

// Registers the keys that reach BreakKeyNotify. It needs the real console input handle, so StartUp
// calls it before -noconsolein swaps in the nul input. An input without the extended protocol
// costs only a message, and the shell goes on without these keys.
Result<> Shell::ArmBreakKeys() {
  EFI_GUID guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* input = nullptr;
  const bool have_input =
      system_table_->ConsoleInHandle != nullptr &&
      !EFI_ERROR(boot_services_->OpenProtocol(system_table_->ConsoleInHandle, &guid,
                                              reinterpret_cast<void**>(&input), image_, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto arm = [&](std::span<const BreakKey> keys) -> Result<> {
    if (!have_input) {
      (void)Print(Core::kNoTextInputEx);
      return {};
    }
    for (const BreakKey& key : keys) {
      EFI_KEY_DATA data{};
      data.Key.UnicodeChar = key.character;
      data.KeyState.KeyShiftState = key.shift;
      void* handle = nullptr;
      // Room for the handle is made before the key is registered, so a registration is not left
      // without the handle that ShutDown needs to remove it.
      TRY(key_notify_handles_.Reserve(key_notify_handles_.size() + 1));
      TRY_STATUS(input->RegisterKeyNotify(input, &data, BreakKeyNotifyEntry, &handle));
      (void)key_notify_handles_.Append(handle);
    }
    return {};
  };
  if ((option_bits_ & kOptionNoInterrupt) == 0) {
    // Ctrl-C works by signalling this event, so registering the keys without it would be of no
    // use.
    if (have_input && protocol_.ExecutionBreak == nullptr) return Failure(EFI_UNSUPPORTED);
    TRY(arm(kBreakKeys));
  }
  // A nested shell's output passes through its parent's console, which already holds it on
  // Ctrl-S; holding it here as well would take a second key, one meant for the line, to go on.
  if ((option_bits_ & kOptionNoConsoleIn) == 0 && root_shell_) TRY(arm(kHaltKeys));
  return {};
}

// Brings the shell up step by step, and later steps rely on earlier ones. It may stop halfway with
// an error; Run then still calls ShutDown, which checks for each piece whether it was put in
// place.
Result<> Shell::StartUp() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_->ConOut;
  // A machine whose consoles reached no device has nothing to type on or to show a prompt.
  if (out == nullptr || system_table_->ConIn == nullptr) return Failure(EFI_NOT_READY);
  TRY_STATUS(out->ClearScreen(out));
  // A timeout of 0 turns the watchdog off. Left running, it would reset the machine while the
  // shell waits at its prompt.
  boot_services_->SetWatchdogTimer(0, 0, 0, nullptr);
  TRY(InstallConsole());
  system_table_->ConOut->EnableCursor(system_table_->ConOut, TRUE);
  core_hii_ = PublishMessageTable(kCorePackageList, image_, kCoreMessages);
  // Messages print from their table, so a platform without the HII database still gets a shell;
  // where there is one, a package that cannot be published ends the start.
  if (core_hii_ == nullptr && TheHiiProtocols().database != nullptr) {
    return Failure(EFI_NOT_STARTED);
  }
  TRY(InstallParameters());
  TRY(InstallShellProtocol());
  TRY(LocateShellInterfaces(image_));

  // The collation: the one for "PlatformLang" among the instances of the second protocol, else
  // the first of them, else the older protocol.
  EFI_UNICODE_COLLATION_PROTOCOL* collation = ChooseCollation(*boot_services_);
  if (collation == nullptr) {
    EFI_GUID older = EFI_UNICODE_COLLATION_PROTOCOL_GUID;
    void* interface = nullptr;
    TRY_STATUS(boot_services_->LocateProtocol(&older, nullptr, &interface));
    collation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(interface);
  }
  // Must come before ReadOptions, which compares the option words through collation_, and before
  // the first command is looked up.
  collation_.Use(collation);
  (void)environment_.Load();

  TRY(ReadOptions());
  // Without a countdown no key is read before the startup script, so Escape cannot skip it either.
  if ((option_bits_ & kOptionNoInterrupt) != 0) startup_delay_ = 0;
  environment_.AllowNestingChange((option_bits_ & kOptionNoNest) != 0);
  (void)CreateInitialMappings();
  (void)environment_.SetShellVariable(
      u"nonesting", (option_bits_ & kOptionNoNest) != 0 ? u"True" : u"False", true);

  EFI_GUID image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  // Copies of where the shell was loaded from, used by RunStartupScript to look for the script
  // beside the image. If a copy fails its buffer stays empty, and the device path being empty
  // sends the lookup to the search path.
  if (!EFI_ERROR(
          boot_services_->HandleProtocol(image_, &image_guid, reinterpret_cast<void**>(&loaded)))) {
    if (EFI_DEVICE_PATH_PROTOCOL* device = DevicePathOfHandle(loaded->DeviceHandle)) {
      if (auto copy = CopyDevicePath(device); copy) image_device_path_ = std::move(*copy);
    }
    if (loaded->FilePath != nullptr) {
      if (auto copy = CopyDevicePath(loaded->FilePath); copy) image_file_path_ = std::move(*copy);
    }
  }

  if ((option_bits_ & kOptionNoVersion) == 0) PrintBanner();
  if ((option_bits_ & kOptionNoMap) == 0 && registry_.IsCommandRegistered(u"map")) {
    (void)ExecuteCommandLine(u"map", nullptr);
  }
  for (const AliasEntry& alias : registry_.Aliases()) {
    (void)aliases_.SetAliasVariable(alias.Command, alias.Alias, true);
  }
  TRY(SetStartupVariables());
  TRY(ArmBreakKeys());

  // The real input is set aside only now, after the break keys were registered on it, so Ctrl-C
  // can still arrive while reads through ConIn go to the nul file.
  if ((option_bits_ & kOptionNoConsoleIn) != 0) {
    saved_con_in_ = system_table_->ConIn;
    saved_con_in_handle_ = system_table_->ConsoleInHandle;
    nul_input_ = TRY(FileTextInput::Create(*this, nul_file_.Protocol()));
    system_table_->ConIn = nul_input_->Protocol();
    system_table_->ConsoleInHandle = nul_input_->Handle();
    UpdateTableCrc();
  }
  return {};
}

// Counts down, then looks for the script beside the shell's own image and after that on the search
// path. Finding none is no failure: the shell goes on to its prompt.
Result<> Shell::RunStartupScript() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_->ConOut;
  out->EnableCursor(out, FALSE);
  // Starts as an error so that "no key yet" and "no countdown at all" look the same below. The
  // first key read ends the loop: Escape skips the script, any other key starts it at once.
  EFI_STATUS key_status = EFI_UNSUPPORTED;
  EFI_INPUT_KEY key{};
  for (UINTN count = startup_delay_; count != 0 && EFI_ERROR(key_status); --count) {
    if (out->Mode != nullptr) out->SetCursorPosition(out, 0, out->Mode->CursorRow);
    (void)Print(Core::kStartupCountdown, count);
    boot_services_->Stall(kCountdownStall);
    if ((option_bits_ & kOptionNoConsoleIn) == 0) {
      key_status = system_table_->ConIn->ReadKeyStroke(system_table_->ConIn, &key);
    }
  }
  (void)Print(Core::kLineEnd);
  out->EnableCursor(out, TRUE);
  if (!EFI_ERROR(key_status) && key.UnicodeChar == 0 && key.ScanCode == kScanEscape) return {};

  WideString script;
  if (!image_device_path_.empty()) {
    auto names = MappingNamesOf(
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(image_device_path_.data()));
    if (!names) return {};  // no mapping for the shell's own device: nothing runs
    // The mapping names come as a list separated by semicolons, and the first one is used:
    // fs0:;blk1: gives fs0:.
    const WideView first = names->View().substr(0, names->View().find(u';'));
    (void)environment_.SetShellVariable(u"homefilesystem", first, true);
    WideString candidate = TRY(WideString::From(first));
    if (!image_file_path_.empty()) {
      auto file = FilePathOfNodes(
          reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(image_file_path_.data()));
      if (file) TRY(candidate.Append(*file));
    }
    RemoveLastPathElement(candidate.data());
    // RemoveLastPathElement shortens the text in place, through the raw pointer, so the string's
    // own length is out of date. Building it again from the terminated text makes size() and the
    // appends below right.
    candidate = TRY(WideString::From(ViewOf(candidate.c_str())));
    if (!candidate.empty() && candidate[candidate.size() - 1] != u'\\') {
      TRY(candidate.Append(u'\\'));
    }
    TRY(candidate.Append(kStartupScript));
    if (IsFilePath(candidate)) script = std::move(candidate);
  }
  if (script.empty()) {
    auto found = FindFileOnSearchPath(kStartupScript);
    if (!found) return {};
    script = std::move(*found);
  }
  // If no absolute form can be made, the path is used as found. It is passed twice: once as the
  // file to open and once as the command line from which the script's arguments are split.
  auto absolute = MakeAbsolutePath(script);
  const WideView path = absolute ? absolute->View() : script.View();
  return ExecuteScriptFile(path, path);
}

// Chooses one of three: the command from the load options, nothing, or the startup script.
// -startup wins over both a command and -nostartup, so with it the script runs and the command
// does not.
Result<> Shell::RunStartupCommandOrScript() {
  if ((option_bits_ & kOptionStartup) == 0 && !startup_command_.empty()) {
    WideString line = TRY(WideString::From(startup_command_));
    if (!startup_options_.empty()) {
      TRY(line.Append(u' '));
      TRY(line.Append(startup_options_));
    }
    // Receives the command's own status, apart from whether the line could be run; with -exit it
    // becomes the exit code of the shell.
    EFI_STATUS command_status = EFI_SUCCESS;
    Result<> ran = ExecuteCommandLine(line, &command_status);
    // An exit the command asked for itself stands; the request toggles, so a second one would
    // cancel it.
    if ((option_bits_ & kOptionExit) != 0 && !registry_.ExitRequested()) {
      registry_.RequestShellExit(!scripts_.Empty(), command_status);
    }
    return ran;
  }
  if ((option_bits_ & kOptionNoStartup) != 0 && (option_bits_ & kOptionStartup) == 0) return {};
  return RunStartupScript();
}

void Shell::PrintPrompt() {
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_->ConOut; out && out->Mode) {
    out->SetCursorPosition(out, 0, out->Mode->CursorRow);
  }
  auto cwd = environment_.GetEnv(u"cwd");
  // A value of one character or none counts as no directory, and the plain prompt is shown. GetEnv
  // may also fail, so cwd is tested before its text is used.
  const bool with_directory = cwd && cwd->Text.size() > 1;
  const Result<> printed =
      with_directory ? Print(Core::kPromptWithDirectory, cwd->Text) : Print(Core::kPrompt);
  // Printing takes pool; without it the prompt still shows, plain, straight on the console.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_->ConOut;
  if (!printed && out != nullptr) {
    if (with_directory) out->OutputString(out, const_cast<CHAR16*>(cwd->Text.c_str()));
    out->OutputString(out, const_cast<CHAR16*>(with_directory ? u"\\> " : u"Shell> "));
  }
}

Result<bool> Shell::ReadInputLine(bool at_start, UINTN* size, void* buffer) {
  // One character at a time, so that nothing behind the line is taken from a command that reads
  // the same input. Input that begins with the byte-order mark is UTF-16, and the mark is not
  // part of the line. Without it, a second byte of 0 is the high half of a UTF-16 character; any
  // other start is 8-bit text, one byte a character, as an ASCII pipe gives it (8-bit text holds
  // no NUL). The CR LF that ends a line is not part of it. False: the input has ended, with no
  // character read.
  if (at_start) {
    UINT8 start[sizeof(CHAR16)] = {};
    UINTN got = sizeof(start);
    TRY_STATUS(protocol_.ReadFile(parameters_->StdIn, &got, start));
    if (got == 0) return false;
    const bool marked = got == sizeof(start) && LoadFrom<CHAR16>(ByteView(start)) == kByteOrderMark;
    // The bytes l and s mean 8-bit text, l and 0 mean UTF-16, and an input of a single byte is
    // 8-bit. The finding is kept in a member because later calls for the same input do not look at
    // its start again.
    input_is_8bit_ = !marked && (got != sizeof(start) || start[1] != 0);
    // Two bytes were read only to look at them. Without a mark they belong to the line, so reading
    // starts over at 0; with one, the position stays behind it.
    if (!marked) TRY_STATUS(protocol_.SetFilePosition(parameters_->StdIn, 0));
  }
  const UINTN width = input_is_8bit_ ? 1 : sizeof(CHAR16);
  const UINTN room = *size / sizeof(CHAR16);
  auto* out = static_cast<CHAR16*>(buffer);
  UINTN count = 0;
  bool any = false;
  // Stops when the buffer is full as well as at a line end, so a line longer than room goes on in
  // the next call as a line of its own. A read that brings less than a whole character ends the
  // line too.
  while (count < room) {
    UINT8 bytes[sizeof(CHAR16)] = {};
    UINTN got = width;
    TRY_STATUS(protocol_.ReadFile(parameters_->StdIn, &got, bytes));
    if (got != width) break;
    any = true;
    const CHAR16 character = width == 1 ? bytes[0] : LoadFrom<CHAR16>(ByteView(bytes));
    if (character == u'\n') break;
    out[count++] = character;
  }
  while (count > 0 && out[count - 1] == u'\r') --count;
  *size = count * sizeof(CHAR16);
  // An empty line inside the input is still a line: its LF has set any. At the start the check
  // above has already shown that there is something to read.
  return any || at_start;
}

// One command per round until an exit is requested or a redirected input ends. A failing command
// does not end the loop; its result is dropped here.
void Shell::PromptLoop() {
  while (!registry_.ExitRequested()) {
    // Starts each round with nothing left from the last command: handed-out buffers are freed and
    // the page break state is reset.
    buffers_.Clear();
    page_break_ = false;
    if (console_) console_->Rearm();
    UINTN columns = 80;
    UINTN rows = 25;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_->ConOut;
    out->QueryMode(out, out->Mode != nullptr ? out->Mode->Mode : 0, &columns, &rows);
    // One screen full of text: 80 by 25 gives 4000 bytes. Less the terminator, 3998 bytes or 1999
    // characters can be read, and the zero written after them still fits at index 1999.
    const UINTN capacity = columns * rows * sizeof(CHAR16);
    auto line = Buffer::Zeroed(capacity);
    if (!line) continue;
    const size_t mark = BufferMark();
    PrintPrompt();
    // Two bytes stay free for the terminator, however much a file or pipe delivers.
    UINTN size = capacity - sizeof(CHAR16);
    // Input from a file or pipe has a position and is read a line at a time; at its end, or
    // when it fails, the loop ends.
    UINT64 position = 0;
    // Whether the position can be read tells a file from the console. Position 0 also tells
    // ReadInputLine to work out the encoding.
    const bool from_file = !EFI_ERROR(protocol_.GetFilePosition(parameters_->StdIn, &position));
    EFI_STATUS status = EFI_SUCCESS;
    if (from_file) {
      const Result<bool> read = ReadInputLine(position == 0, &size, line->data());
      if (!read || !*read) break;
    } else {
      status = protocol_.ReadFile(parameters_->StdIn, &size, line->data());
    }
    if (!EFI_ERROR(status)) {
      boot_services_->CheckEvent(protocol_.ExecutionBreak);  // a Ctrl-C from before is forgotten
      const size_t characters = size / sizeof(CHAR16);
      reinterpret_cast<CHAR16*>(line->data())[characters] = 0;
      (void)ExecuteCommandLine(WideView(reinterpret_cast<CHAR16*>(line->data()), characters),
                               nullptr);
    }
    ReleaseCommandBuffers(mark);
  }
}

// Takes back what StartUp put in place and frees the session's lists. Every step checks that its
// piece is there, so this also works after a start that ended early. The order counts: whatever
// still uses the consoles, the protocol or the break event has to go before them.
void Shell::ShutDown() {
  if (nul_input_) {
    nul_input_.Reset();
    system_table_->ConIn = saved_con_in_;
    system_table_->ConsoleInHandle = saved_con_in_handle_;
  }
  // The interface leaves the handle before its memory is freed, so nobody can find a dead pointer
  // there. A nested shell puts its parent's interface back instead of leaving the handle empty.
  if (parameters_ != nullptr) {
    EFI_GUID guid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
    if (parent_parameters_ != nullptr) {
      boot_services_->ReinstallProtocolInterface(image_, &guid, parameters_, parent_parameters_);
    } else {
      boot_services_->UninstallProtocolInterface(image_, &guid, parameters_);
    }
    PoolFree(parameters_);
    parameters_ = nullptr;
  }
  if (protocol_installed_ || !replaced_shells_.empty()) {
    // Only the outermost shell clears cwd; a nested one leaves the value for the shell that goes
    // on after it.
    if (root_shell_) (void)environment_.SetShellVariable(u"cwd", u"", true);
    RestoreShellProtocols();
  }
  if (protocol_.ExecutionBreak != nullptr) {
    boot_services_->CloseEvent(protocol_.ExecutionBreak);
    protocol_.ExecutionBreak = nullptr;
  }
  EFI_GUID input_guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* input = nullptr;
  // ConsoleInHandle is the real input again, because the nul input was removed at the top; the
  // registrations were made on that device and have to be removed there.
  if (!key_notify_handles_.empty() && system_table_->ConsoleInHandle != nullptr &&
      !EFI_ERROR(boot_services_->HandleProtocol(system_table_->ConsoleInHandle, &input_guid,
                                                reinterpret_cast<void**>(&input)))) {
    for (void* handle : key_notify_handles_) input->UnregisterKeyNotify(input, handle);
  }
  key_notify_handles_.Clear();
  buffers_.Clear();
  pipes_.Clear();
  history_.Clear();
  scripts_.Clear();
  mappings_.Clear();
  current_mapping_ = nullptr;
  open_files_.Clear();
  // The table is set back to the old console before the protocol is uninstalled and the object
  // destroyed, so ConOut does not point at a console that is gone.
  if (console_) {
    system_table_->ConsoleOutHandle = console_->ReplacedHandle();
    system_table_->ConOut = console_->Replaced();
    UpdateTableCrc();
    EFI_GUID guid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
    boot_services_->UninstallProtocolInterface(image_, &guid, console_->Protocol());
    console_.Reset();
  }
  environment_.Clear();
  ReleaseProtocolNames();
  // The packages of the core and of every command set.
  if (core_hii_ != nullptr) (void)WithdrawPackageList(std::exchange(core_hii_, nullptr));
  const std::span<const CommandEntry> commands = registry_.Commands();
  for (size_t index = 0; index < commands.size(); ++index) {
    const EFI_HII_HANDLE strings = commands[index].HiiHandle;
    bool earlier = false;
    // Several commands can share one package list, which must be withdrawn once. With handles A,
    // A, B the first and the third command withdraw theirs and the second is skipped as already
    // seen.
    for (size_t other = 0; other < index; ++other) earlier |= commands[other].HiiHandle == strings;
    if (strings != nullptr && !earlier) (void)WithdrawPackageList(strings);
  }
  ReleaseShellInterfaces(image_);
  TheShellInterfaces() = {};
}

// Runs the whole session. ShutDown follows whatever happened before it. The prompt appears only if
// the start and the startup command or script succeeded, and neither -exit nor -noconsolein was
// given.
EFI_STATUS Shell::Run() {
  Result<> status = StartUp();
  if (status) status = RunStartupCommandOrScript();
  const bool interactive = (option_bits_ & (kOptionExit | kOptionNoConsoleIn)) == 0;
  if (status && interactive && !registry_.ExitRequested()) PromptLoop();
  ShutDown();
  // An exit code set by a command or script takes precedence over the session's own status. It is
  // read after ShutDown, which leaves the registry's exit state alone.
  if (registry_.ExitRequested()) return static_cast<EFI_STATUS>(registry_.ExitCode());
  return StatusOf(status);
}

// Reads one edited line from the console into the caller's buffer. size is in bytes both ways: the
// room on entry, and on success the length of the text without its terminator. On an editor error
// it is set to 0.
Result<> Shell::ReadConsoleLine(UINTN* size, void* buffer) {
  if (size == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // The least that is of use is one character and its terminator, two bytes each. The needed size
  // is reported back so that the caller can try again.
  if (*size < 4) {
    *size = 4;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_->ConOut;
  UINTN columns = 80;
  UINTN rows = 25;
  out->QueryMode(out, out->Mode != nullptr ? out->Mode->Mode : 0, &columns, &rows);
  // The editor is told where the cursor stands now, just behind the prompt, so it can work out
  // where the line wraps. A console without mode data counts as starting at the top left.
  EditorScreen screen{.columns = columns,
                      .rows = rows,
                      .start_column = out->Mode != nullptr ? UINTN(out->Mode->CursorColumn) : 0,
                      .start_row = out->Mode != nullptr ? UINTN(out->Mode->CursorRow) : 0};
  ConsoleTerminal terminal(*system_table_, *boot_services_, console_.get());
  FileNameCompleter completer(*this);
  LineEditor editor(history_, insert_mode_);
  const size_t limit = EditorLineLimit(*size, screen);
  auto line = editor.ReadLine(terminal, completer, screen, limit);
  if (!line) {
    *size = 0;
    return Failure(line.error());
  }
  // The terminator is copied but not counted: ls writes 6 bytes and reports 4. The limit worked
  // out from *size above is what keeps the copy within the buffer.
  std::memcpy(buffer, line->c_str(), (line->size() + 1) * sizeof(CHAR16));
  *size = line->size() * sizeof(CHAR16);
  return {};
}

// False means that the user chose to quit. A prompt that could not be asked is an error, which the
// caller can tell from either answer.
Result<bool> Shell::AskToContinue() {
  PromptAnswer answer;
  TRY(PromptUser(PromptKind::kQuitContinue, FindMessage(kCoreMessages, 7), answer));
  return answer.response != PromptResponse::kQuit;
}

void Shell::SignalBreak() {
  if (protocol_.ExecutionBreak != nullptr) boot_services_->SignalEvent(protocol_.ExecutionBreak);
}

// Checking the event resets it when it is signalled; the answer itself is not needed.
void Shell::ClearBreak() {
  if (protocol_.ExecutionBreak != nullptr) boot_services_->CheckEvent(protocol_.ExecutionBreak);
}

// Runs as a key notification, in the middle of whatever the shell is doing, so it only signals an
// event or sets a flag and leaves the reaction to code that looks at them.
EFI_STATUS Shell::BreakKeyNotify(const EFI_KEY_DATA& key) {
  const CHAR16 character = key.Key.UnicodeChar;
  const UINT32 shift = key.KeyState.KeyShiftState;
  // Compares the whole shift state, so the letter counts only with exactly one Ctrl key and
  // nothing else held. The control characters below are accepted with any shift state.
  const bool control = shift == kLeftControl || shift == kRightControl;
  if ((character == u'c' && control) || character == kControlC) {
    if (protocol_.ExecutionBreak == nullptr) return EFI_UNSUPPORTED;
    return boot_services_->SignalEvent(protocol_.ExecutionBreak);
  }
  // While a full-screen editor is open, Ctrl-S is left alone and does not hold the output.
  if (!full_screen_editor_ && ((character == u's' && control) || character == kControlS)) {
    halt_output_ = true;
  }
  return EFI_SUCCESS;
}

// Gives out a pointer whose text the shell goes on owning. It stays good until
// ReleaseCommandBuffers drops the entry or PromptLoop clears the list, so the receiver must
// neither free nor keep it. Null means there was no memory to record the text.
const CHAR16* Shell::HandOut(WideString text) {
  if (!buffers_.Append(std::move(text))) return nullptr;
  return buffers_.back().c_str();
}

// Drops the newest entries until kept are left: with 5 buffers and a mark of 3, two go. Since
// inner commands take later marks, they cannot free what an outer command still uses.
void Shell::ReleaseCommandBuffers(size_t kept) {
  while (buffers_.size() > kept) buffers_.PopBack();
}

// Entry point of the image. The command sets are registered before Run because StartUp already
// asks the registry for map and for the aliases. The shell is owned by this function, so each
// return after its creation also destroys it and gives the enclosing shell its place back.
EFI_STATUS ShellImageEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  auto shell = Owned<Shell>::Make(image_handle, system_table);
  if (!shell) return EFI_OUT_OF_RESOURCES;
  (void)LocateHiiProtocols();
  if (auto registered = RegisterCommandSets((*shell)->Registry(), image_handle); !registered) {
    return registered.error();
  }
  return (*shell)->Run();
}

// Searches the handle database anew on each call, so commands installed or removed meanwhile are
// noticed. The first name that matches without regard to case wins; null means there is none. The
// interface still belongs to the driver that installed it.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Shell::LookupDynamicCommand(WideView name) const {
  EFI_GUID guid = EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(boot_services_->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) {
    return nullptr;
  }
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  for (UINTN index = 0; index < count; ++index) {
    void* interface = nullptr;
    if (EFI_ERROR(boot_services_->HandleProtocol(handles[index], &guid, &interface))) continue;
    auto* command = static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*>(interface);
    if (command->CommandName != nullptr &&
        collation_.SameNoCase(ViewOf(command->CommandName), name)) {
      return command;
    }
  }
  return nullptr;
}
