// The test driver's commands. Written for the firmware's own library, so that one source serves
// the host machine and the driver in the test image.
#include "tests/support/shell_test_commands.h"

#include "base/pool.h"
#include "base/print/format.h"
#include "base/string/bounded.h"
#include "base/wide_string.h"
#include "tests/support/test_driver.h"

namespace {

// Implements five shell commands that let a test observe what the shell hands to a command and
// what its protocol answers. Each handler takes its arguments and streams from the parameters
// protocol and sends its output through the shell's WriteFile, mostly by way of WriteLine and
// Write. A static protocol object ties a command name to its handler and to NoHelp, and the
// functions at the end hand out those objects. The handlers keep no state between runs.
constexpr UINTN kLineCharacters = 512;

// One line of output, formatted and written to the command's standard output.
template <Printable... Args>
EFI_STATUS WriteLine(EFI_SHELL_PROTOCOL* shell, EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
                     const CHAR16* format, const Args&... args) {
  CHAR16 line[kLineCharacters];
  // The formatter's result is a number of characters, while WriteFile wants bytes: "[a]" is 3
  // characters and 6 bytes.
  UINTN size = FormatWide(line, sizeof(line), format, args...) * sizeof(CHAR16);
  return shell->WriteFile(parameters->StdOut, &size, line);
}

// Does no formatting, so percent signs in the text come out as they are and the line buffer's
// length sets no limit. Help text goes this way.
EFI_STATUS Write(EFI_SHELL_PROTOCOL* shell, EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
                 const CHAR16* text) {
  UINTN size = WideStrLength(text) * sizeof(CHAR16);
  return shell->WriteFile(parameters->StdOut, &size, const_cast<CHAR16*>(text));
}

// Lets a null answer from the shell be printed and told apart from an empty string.
const CHAR16* Text(const CHAR16* text) { return text == nullptr ? u"(null)" : text; }

// Stops at the first character that isn't a digit, so "12x" gives 12, and "x" or an empty string
// gives 0.
UINTN Decimal(const CHAR16* digits) {
  UINTN value = 0;
  for (; *digits >= u'0' && *digits <= u'9'; ++digits) value = value * 10 + (*digits - u'0');
  return value;
}

// words [-e] ARGS...: with -e on standard error.
SHELL_STATUS EFIAPI RunWords(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                             EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  const bool to_error = parameters->Argc > 1 && WideView(parameters->Argv[1]) == u"-e";
  // The redirection is done in a copy, so the caller's parameters keep their own standard output.
  EFI_SHELL_PARAMETERS_PROTOCOL streams = *parameters;
  if (to_error) streams.StdOut = parameters->StdErr;
  // Argv[0] is the command's name, so arguments start at 1, or at 2 after the option.
  const UINTN first = to_error ? 2 : 1;
  // The brackets show where the shell split the line: the two arguments a and "b c" come out as
  // [a] [b c].
  for (UINTN index = first; index < parameters->Argc; ++index) {
    (void)WriteLine(shell, &streams, index > first ? u" [%s]" : u"[%s]", parameters->Argv[index]);
  }
  (void)Write(shell, &streams, u"\r\n");
  return SHELL_SUCCESS;
}

// Copies standard input to standard output between '<' and '>': UTF-16 after its byte-order
// mark, else 8-bit text.
SHELL_STATUS EFIAPI RunReadIn(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                              EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
                              EFI_SHELL_PROTOCOL* shell) {
  (void)Write(shell, parameters, u"<");
  // These three values outlive a single read: the encoding is settled once, and a UTF-16 unit may
  // begin in one chunk and end in the next.
  bool first = true;
  bool unicode = false;
  int pending = -1;  // the first byte of a UTF-16 unit split between two reads
  for (;;) {
    UINT8 chunk[64];
    UINTN size = sizeof(chunk);
    // An error and a read of zero bytes both count as the end of the input.
    if (EFI_ERROR(shell->ReadFile(parameters->StdIn, &size, chunk)) || size == 0) break;
    UINTN at = 0;
    if (first) {
      // FF FE is the byte-order mark of little-endian UTF-16. It is looked for only in the first
      // chunk and skipped, so it doesn't appear in the output.
      unicode = size >= 2 && chunk[0] == 0xFF && chunk[1] == 0xFE;
      if (unicode) at = 2;
      first = false;
    }
    // 8-bit text yields at most one character for each byte read, so 64 bytes always fit.
    CHAR16 text[sizeof(chunk) + 1];
    UINTN length = 0;
    for (; at < size; ++at) {
      if (!unicode) {
        // Zero bytes in 8-bit text are dropped.
        if (chunk[at] != 0) text[length++] = chunk[at];
      } else if (pending < 0) {
        pending = chunk[at];
      } else {
        // The low byte comes first: 0xAC followed by 0x20 makes 0x20AC.
        text[length++] = static_cast<CHAR16>(pending | chunk[at] << 8);
        // No byte has the value -1, so it can mark that no half unit is waiting, even when the
        // waiting byte would be 0.
        pending = -1;
      }
    }
    UINTN bytes = length * sizeof(CHAR16);
    (void)shell->WriteFile(parameters->StdOut, &bytes, text);
  }
  (void)Write(shell, parameters, u">\r\n");
  return SHELL_SUCCESS;
}

// Ends with the status that its argument names, so `fail 7` returns 7.
SHELL_STATUS EFIAPI RunFail(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                            EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL*) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  return static_cast<SHELL_STATUS>(Decimal(parameters->Argv[1]));
}

// api WHAT ARGS: one member of the shell protocol, called as another image would call it.
SHELL_STATUS EFIAPI RunApi(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                           EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  const WideView what = parameters->Argv[1];
  // A missing argument stays null, and several branches below pass that null straight to the shell
  // member.
  const CHAR16* first = parameters->Argc > 2 ? parameters->Argv[2] : nullptr;
  const CHAR16* second = parameters->Argc > 3 ? parameters->Argv[3] : nullptr;
  if (what == u"help") {
    CHAR16* text = nullptr;
    const EFI_STATUS status = shell->GetHelpText(first, second, &text);
    // The text decides, not the status: the status is printed only when no text came back.
    if (text != nullptr) {
      (void)Write(shell, parameters, text);
    } else {
      (void)WriteLine(shell, parameters, u"status 0x%lX\n", status);
    }
    // The shell allocates the help text for its caller, so it is released here.
    PoolFree(text);
  } else if (what == u"env") {
    (void)WriteLine(shell, parameters, u"%s\n", Text(shell->GetEnv(first)));
  } else if (what == u"curdir") {
    (void)WriteLine(shell, parameters, u"%s\n", Text(shell->GetCurDir(first)));
  } else if (what == u"find") {
    EFI_SHELL_FILE_INFO* list = nullptr;
    const EFI_STATUS status = shell->FindFiles(first, &list);
    if (EFI_ERROR(status)) {
      // A search that found nothing leaves no list to free.
      (void)WriteLine(shell, parameters, u"status 0x%lX%s\n", status,
                      list != nullptr ? u" and a list" : u"");
      if (list != nullptr) shell->FreeFileList(&list);
    } else {
      // The list is circular and its head describes no file, so the walk starts at the next link
      // and ends on reaching the head again.
      for (EFI_LIST_ENTRY* link = list->Link.ForwardLink; link != &list->Link;
           link = link->ForwardLink) {
        // The cast works because Link is the first member of EFI_SHELL_FILE_INFO.
        auto* entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(link);
        (void)WriteLine(shell, parameters, u"%s (%s)\n", Text(entry->FullName),
                        Text(entry->FileName));
      }
      // Freed only after the walk, because the printed names belong to the entries.
      shell->FreeFileList(&list);
    }
  } else if (what == u"path") {
    // Goes from a file path to a device path and back to text. If either step fails, "(null)" is
    // printed. Both results are the caller's to free.
    EFI_DEVICE_PATH_PROTOCOL* path = shell->GetDevicePathFromFilePath(first);
    CHAR16* back = path != nullptr ? shell->GetFilePathFromDevicePath(path) : nullptr;
    (void)WriteLine(shell, parameters, u"%s\n", Text(back));
    PoolFree(back);
    PoolFree(path);
  } else if (what == u"guid") {
    EFI_GUID guid{};
    const CHAR16* name = nullptr;
    // The second lookup runs only if the first filled in the GUID. The name it returns remains the
    // shell's and is not freed.
    if (!EFI_ERROR(shell->GetGuidFromName(first, &guid)) &&
        !EFI_ERROR(shell->GetGuidName(&guid, &name))) {
      (void)WriteLine(shell, parameters, u"%s 0x%X\n", Text(name), guid.Data1);
    } else {
      (void)Write(shell, parameters, u"unknown\r\n");
    }
  } else if (what == u"register" && first != nullptr) {
    // api register NAME: names the test driver's device protocol.
    const EFI_STATUS status = shell->RegisterGuidName(&kTestDeviceProtocolGuid, first);
    (void)WriteLine(shell, parameters, u"register %r\n", status);
  } else if (what == u"setmap") {
    // api setmap NAME MAPPING: a further name for the device that MAPPING names.
    const EFI_DEVICE_PATH_PROTOCOL* path = shell->GetDevicePathFromMap(second);
    // An unknown mapping gives no path, and SetMap is then not called. Unlike the path in the
    // `path` branch, this one belongs to the shell and is not released.
    const EFI_STATUS status = path != nullptr ? shell->SetMap(path, first) : EFI_NOT_FOUND;
    (void)WriteLine(shell, parameters, u"0x%lX\n", status);
  } else if (what == u"setcurdir") {
    // The current directory is printed after a failure too, which shows whether the failed call
    // changed it.
    const EFI_STATUS status = shell->SetCurDir(nullptr, first);
    (void)WriteLine(shell, parameters, u"0x%lX %s\n", status, Text(shell->GetCurDir(nullptr)));
  } else if (what == u"alias") {
    // api alias NAME COMMAND: a volatile alias, as a session's set-up stores it.
    if (first == nullptr || second == nullptr) return SHELL_INVALID_PARAMETER;
    (void)WriteLine(shell, parameters, u"alias 0x%lX\n",
                    shell->SetAlias(second, first, TRUE, TRUE));
  } else if (what == u"execute" && first != nullptr) {
    // api execute LINE: the line's status and the command's, which must always be written.
    EFI_HANDLE parent = nullptr;
    // A marker value: if it shows up in the output, Execute returned without writing the command's
    // status.
    EFI_STATUS command = 0xC0FFEE;
    const EFI_STATUS status =
        shell->Execute(&parent, const_cast<CHAR16*>(first), nullptr, &command);
    (void)WriteLine(shell, parameters, u"execute 0x%lX 0x%lX\n", status, command);
  } else if (what == u"open") {
    SHELL_FILE_HANDLE file = nullptr;
    // A second argument that starts with w asks for all three modes, since creating a file
    // requires read and write as well. Anything else opens for reading only.
    const UINT64 mode = second != nullptr && second[0] == u'w'
                            ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE
                            : EFI_FILE_MODE_READ;
    const EFI_STATUS status = shell->OpenFileByName(first, &file, mode);
    (void)WriteLine(shell, parameters, u"open 0x%lX\n", status);
    // There is a handle to close only if the open succeeded.
    if (!EFI_ERROR(status)) shell->CloseFile(file);
  } else {
    // Reached for an unknown word, and also for `register` and `execute` without an argument,
    // whose conditions then fail.
    return SHELL_INVALID_PARAMETER;
  }
  // A failing shell member still ends here in most branches; its result is in the printed line,
  // not in the command's status.
  return SHELL_SUCCESS;
}

// lines N [-b]: N numbered lines, with page break when asked.
SHELL_STATUS EFIAPI RunLines(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                             EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  // Any further argument turns the page break on; its text is not examined.
  if (parameters->Argc > 2) shell->EnablePageBreak();
  const UINTN count = Decimal(parameters->Argv[1]);
  for (UINTN line = 1; line <= count; ++line) {
    // A failed write ends the command at once, so the remaining lines aren't attempted after the
    // output has been broken off.
    if (EFI_ERROR(WriteLine(shell, parameters, u"%lu\n", static_cast<UINT64>(line)))) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// Fills the help slot that the protocol requires; null tells the shell that the command brings no
// text of its own.
CHAR16* EFIAPI NoHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, const CHAR8*) { return nullptr; }

// The members are the command's name, its handler and its help function, in the protocol's order.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_words = {u"words", RunWords, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_read_in = {u"readin", RunReadIn, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_fail = {u"fail", RunFail, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_api = {u"api", RunApi, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_lines = {u"lines", RunLines, NoHelp};

}  // namespace

// Each of these functions returns the same static object on every call, so callers may keep the
// pointer and must not free it.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* WordsCommand() { return &g_words; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ReadInCommand() { return &g_read_in; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* FailCommand() { return &g_fail; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ApiCommand() { return &g_api; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* LinesCommand() { return &g_lines; }
