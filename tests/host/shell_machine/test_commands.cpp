// The test driver's commands.
#include "tests/host/shell_machine/test_commands.h"

#include <string>

namespace {

void Write(EFI_SHELL_PROTOCOL* shell, EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
           std::u16string text) {
  UINTN size = text.size() * sizeof(CHAR16);
  shell->WriteFile(parameters->StdOut, &size, text.data());
}

SHELL_STATUS EFIAPI RunWords(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                             EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL* shell) {
  std::u16string text;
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
  std::string bytes;
  for (;;) {
    char chunk[64];
    UINTN size = sizeof(chunk);
    if (EFI_ERROR(shell->ReadFile(parameters->StdIn, &size, chunk)) || size == 0) break;
    bytes.append(chunk, size);
  }
  // UTF-16 after its byte-order mark, else 8-bit text.
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
      text += static_cast<CHAR16>(static_cast<uint8_t>(bytes[at]) |
                                  static_cast<uint8_t>(bytes[at + 1]) << 8);
    }
  } else {
    for (char byte : bytes) {
      if (byte != 0) text += static_cast<CHAR16>(static_cast<uint8_t>(byte));
    }
  }
  Write(shell, parameters, u"<" + text + u">\r\n");
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RunFail(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                            EFI_SHELL_PARAMETERS_PROTOCOL* parameters, EFI_SHELL_PROTOCOL*) {
  if (parameters->Argc < 2) return SHELL_INVALID_PARAMETER;
  SHELL_STATUS status = 0;
  for (const CHAR16* digit = parameters->Argv[1]; *digit >= u'0' && *digit <= u'9'; ++digit) {
    status = status * 10 + (*digit - u'0');
  }
  return status;
}

CHAR16* EFIAPI NoHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, const CHAR8*) { return nullptr; }

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_words = {u"words", RunWords, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_read_in = {u"readin", RunReadIn, NoHelp};
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL g_fail = {u"fail", RunFail, NoHelp};

}  // namespace

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* WordsCommand() { return &g_words; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* ReadInCommand() { return &g_read_in; }
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* FailCommand() { return &g_fail; }
