// The test driver's commands.
#include "tests/host/shell_machine/test_commands.h"

#include <string>

#include "base/pool.h"

namespace {

// What the shell hands to a caller is pool memory.
void FreePoolOfShell(void* buffer) { PoolFree(buffer); }

// The text is taken by value because WriteFile is given a buffer and a size that it may write to.
// The status is dropped, so a command that prints through here reports success even if its output
// failed.
void Write(EFI_SHELL_PROTOCOL* shell, EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
           std::u16string text) {
  // WriteFile counts bytes, not characters: "[a]" with its line end is 5 characters, so 10 bytes,
  // without a terminator.
  UINTN size = text.size() * sizeof(CHAR16);
  shell->WriteFile(parameters->StdOut, &size, text.data());
}

SHELL_STATUS EFIAPI RunWords(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                             EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  std::u16string text;
  // Argv[0] is the command's own name, so the words begin at 1. The brackets show where the shell
  // split the line: an argument with a space in it stays in one pair.
  for (UINTN index = 1; index < parameters->Argc; ++index) {
    if (index > 1) text += u' ';
    text += u"[" + std::u16string(parameters->Argv[index]) + u"]";
  }
  Write(shell, parameters, text + u"\r\n");
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RunReadIn(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                              EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
                              EFI_SHELL_PROTOCOL* shell) {
  // All input is gathered before it is decoded, since a two-byte character may be split between
  // two chunks.
  std::string bytes;
  for (;;) {
    char chunk[64];
    UINTN size = sizeof(chunk);
    // ReadFile puts the number of bytes it read into size; zero is the end of the input. An error
    // ends the loop in the same way, and what was read so far is still printed.
    if (EFI_ERROR(shell->ReadFile(parameters->StdIn, &size, chunk)) || size == 0) break;
    bytes.append(chunk, size);
  }
  // UTF-16 after its byte-order mark, else 8-bit text.
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    // Decoding starts after the mark and takes the low byte first, so 41 00 gives U+0041. An odd
    // byte at the end is dropped.
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
      text += static_cast<CHAR16>(static_cast<uint8_t>(bytes[at]) |
                                  static_cast<uint8_t>(bytes[at + 1]) << 8);
    }
  } else {
    for (char byte : bytes) {
      // Zero bytes are left out, so 41 00 42 00 without a mark still prints as AB. The cast
      // through uint8_t keeps a byte such as 0xE9 from being sign-extended to 0xFFE9.
      if (byte != 0) text += static_cast<CHAR16>(static_cast<uint8_t>(byte));
    }
  }
  // The angle brackets make empty input visible, as <>.
  Write(shell, parameters, u"<" + text + u">\r\n");
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RunFail(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                            EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL*) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  SHELL_STATUS status = 0;
  // Reading stops at the first character that is no digit: "14" gives 1, then 1 * 10 + 4 = 14,
  // while a word without leading digits gives 0, which is success.
  for (const CHAR16* digit = parameters->Argv[1]; *digit >= u'0' && *digit <= u'9'; ++digit) {
    status = status * 10 + (*digit - u'0');
  }
  return status;
}

// A string cannot be built from a null pointer, and the marker lets a transcript tell a null
// result from an empty one.
std::u16string Text(const CHAR16* text) { return text == nullptr ? u"(null)" : text; }

// Digits are put in front from the lowest up, without padding: 0x2A yields A, then 2A. The loop
// body runs before the test so that zero prints as 0x0.
std::u16string Hex(UINT64 value) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return u"0x" + text;
}

// api WHAT ARGS: one member of the shell protocol, called as another image would call it.
SHELL_STATUS EFIAPI RunApi(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                           EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  const std::u16string what = parameters->Argv[1];
  // A missing argument is passed on as null, so a transcript can also show how a protocol member
  // answers null.
  const CHAR16* first = parameters->Argc > 2 ? parameters->Argv[2] : nullptr;
  const CHAR16* second = parameters->Argc > 3 ? parameters->Argv[3] : nullptr;
  std::u16string out;
  if (what == u"help") {
    CHAR16* text = nullptr;
    const EFI_STATUS status = shell->GetHelpText(first, second, &text);
    // The status is printed only when no text came back.
    out = text != nullptr ? std::u16string(text) : u"status " + Hex(status) + u"\r\n";
    FreePoolOfShell(text);
  } else if (what == u"env") {
    // The strings from GetEnv and GetCurDir stay the shell's own, so they are not freed here,
    // unlike the help text.
    out = Text(shell->GetEnv(first)) + u"\r\n";
  } else if (what == u"curdir") {
    out = Text(shell->GetCurDir(first)) + u"\r\n";
  } else if (what == u"find") {
    EFI_SHELL_FILE_INFO* list = nullptr;
    const EFI_STATUS status = shell->FindFiles(first, &list);
    if (EFI_ERROR(status)) {
      out = u"status " + Hex(status) + u"\r\n";
    } else {
      // The returned list is a head, not a file: the walk starts at the link after it and ends on
      // coming back to it. The cast from link to entry relies on Link being the first member.
      for (EFI_LIST_ENTRY* link = list->Link.ForwardLink; link != &list->Link;
           link = link->ForwardLink) {
        auto* entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(link);
        out += Text(entry->FullName) + u" (" + Text(entry->FileName) + u")\r\n";
      }
      // The names were copied into out above, so the list can be released before anything is
      // printed.
      shell->FreeFileList(&list);
    }
  } else if (what == u"path") {
    // A round trip: the file path becomes a device path and then a file path again. If the first
    // step gives null, the second is skipped and (null) is printed.
    EFI_DEVICE_PATH_PROTOCOL* path = shell->GetDevicePathFromFilePath(first);
    CHAR16* back = path != nullptr ? shell->GetFilePathFromDevicePath(path) : nullptr;
    out = Text(back) + u"\r\n";
    FreePoolOfShell(back);
    FreePoolOfShell(path);
  } else if (what == u"guid") {
    EFI_GUID guid{};
    const CHAR16* name = nullptr;
    // The name is looked up and the GUID found is turned back into a name, so the output shows the
    // shell's own name for it, followed by the GUID's first field.
    if (!EFI_ERROR(shell->GetGuidFromName(first, &guid)) &&
        !EFI_ERROR(shell->GetGuidName(&guid, &name))) {
      out = Text(name) + u" " + Hex(guid.Data1) + u"\r\n";
    } else {
      out = u"unknown\r\n";
    }
  } else if (what == u"setcurdir") {
    out = Hex(shell->SetCurDir(nullptr, first)) + u" " + Text(shell->GetCurDir(nullptr)) + u"\r\n";
  } else if (what == u"open") {
    SHELL_FILE_HANDLE file = nullptr;
    // Only the first letter of the second argument counts. Creating a file needs read and write
    // access as well, so the three bits go together.
    const UINT64 mode = second != nullptr && second[0] == u'w'
                            ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE
                            : EFI_FILE_MODE_READ;
    const EFI_STATUS status = shell->OpenFileByName(first, &file, mode);
    out = u"open " + Hex(status) + u"\r\n";
    if (!EFI_ERROR(status)) shell->CloseFile(file);
  } else {
    // An unknown word returns before the common Write, so nothing is printed for it.
    return SHELL_INVALID_PARAMETER;
  }
  Write(shell, parameters, out);
  return SHELL_SUCCESS;
}

// lines N [-b]: N numbered lines, with page break when asked.
SHELL_STATUS EFIAPI RunLines(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                             EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  // Any further argument turns page breaks on; its text is not looked at.
  if (parameters->Argc > 2) shell->EnablePageBreak();
  UINTN count = 0;
  for (const CHAR16* digit = parameters->Argv[1]; *digit >= u'0' && *digit <= u'9'; ++digit) {
    count = count * 10 + (*digit - u'0');
  }
  for (UINTN line = 1; line <= count; ++line) {
    std::u16string text;
    // Digits come out lowest first and are put in front. Lines count from 1, so the text is never
    // empty.
    for (UINTN value = line; value != 0; value /= 10) {
      text.insert(text.begin(), static_cast<CHAR16>(u'0' + value % 10));
    }
    UINTN size = (text.size() + 2) * sizeof(CHAR16);
    text += u"\r\n";
    // A failed write ends the command at once instead of running through the remaining lines.
    if (EFI_ERROR(shell->WriteFile(parameters->StdOut, &size, text.data()))) return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

CHAR16* EFIAPI NoHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, const CHAR8*) { return nullptr; }

// These tables have static lifetime, so a pointer handed out below stays valid after the call, and
// the caller has nothing to free.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_words = {u"words", RunWords, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_read_in = {u"readin", RunReadIn, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_fail = {u"fail", RunFail, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_api = {u"api", RunApi, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_lines = {u"lines", RunLines, NoHelp};

}  // namespace

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* WordsCommand() { return &g_words; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ReadInCommand() { return &g_read_in; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* FailCommand() { return &g_fail; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ApiCommand() { return &g_api; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* LinesCommand() { return &g_lines; }
