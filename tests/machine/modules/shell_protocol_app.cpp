// An application written for the shell, as a program from elsewhere would be: it finds the shell
// protocol and the parameters the shell installed on its image, reports what it sees through its
// standard output, sets a variable, and ends with the code its first word names.
#include "base/entry/module_entry.h"
#include "base/print/format.h"
#include "base/string/bounded.h"
#include "uefi/shell.h"

namespace {

constexpr UINTN kLineCharacters = 256;

template <Printable... Args>
void WriteLine(EFI_SHELL_PROTOCOL* shell, EFI_SHELL_PARAMETERS_PROTOCOL* parameters,
               const CHAR16* format, const Args&... args) {
  CHAR16 line[kLineCharacters];
  UINTN size = FormatWide(line, sizeof(line), format, args...) * sizeof(CHAR16);
  (void)shell->WriteFile(parameters->StdOut, &size, line);
}

const CHAR16* Text(const CHAR16* text) { return text == nullptr ? u"(null)" : text; }

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
  EFI_BOOT_SERVICES* boot = system->BootServices;
  EFI_SHELL_PROTOCOL* shell = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL* parameters = nullptr;
  EFI_GUID shell_guid = EFI_SHELL_PROTOCOL_GUID;
  EFI_GUID parameters_guid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
  if (EFI_ERROR(boot->LocateProtocol(&shell_guid, nullptr, reinterpret_cast<void**>(&shell))) ||
      EFI_ERROR(
          boot->HandleProtocol(image, &parameters_guid, reinterpret_cast<void**>(&parameters)))) {
    return EFI_UNSUPPORTED;
  }
  WriteLine(shell, parameters, u"shell %u.%u, %lu words:", shell->MajorVersion, shell->MinorVersion,
            static_cast<UINT64>(parameters->Argc));
  for (UINTN index = 1; index < parameters->Argc; ++index) {
    WriteLine(shell, parameters, u" [%s]", parameters->Argv[index]);
  }
  WriteLine(shell, parameters, u"\r\ncwd %s, probe %s\r\n", Text(shell->GetCurDir(nullptr)),
            Text(shell->GetEnv(u"probe")));
  const EFI_STATUS set = shell->SetEnv(u"probe", u"set by the application", TRUE);
  WriteLine(shell, parameters, u"SetEnv %r\r\n", set);
  UINTN code = 0;
  if (parameters->Argc > 1) {
    for (const CHAR16* digit = parameters->Argv[1]; *digit >= u'0' && *digit <= u'9'; ++digit) {
      code = code * 10 + (*digit - u'0');
    }
  }
  return code;
}
