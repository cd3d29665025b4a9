// GetHelpText: a command's manual page from the registry, from the driver of a dynamic command,
// or from a ".man" file on the search path or beside the shell image.
#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "shell/app/shell.h"
#include "shell/core/manual_page.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr WideView kManualExtension = u".man";
constexpr WideView kProgramExtension = u".efi";

Result<WideString> SectionsOfText(ByteView text, WideView command, const CHAR16* sections) {
  MemorySource source(text);
  LineReader lines(source);
  return ReadManualSections(lines, command, sections);
}

Result<WideString> SectionsOfFile(Shell& shell, SHELL_FILE_HANDLE file, WideView command,
                                  const CHAR16* sections) {
  ShellFileSource source(file);
  LineReader lines(source);
  Result<WideString> text = ReadManualSections(lines, command, sections);
  (void)shell.CloseFile(file);
  return text;
}

}  // namespace

Result<WideString> Shell::GetHelpText(WideView command, const CHAR16* sections) {
  WideView page_command = command;
  WideString manual_name;
  const CommandEntry* entry = registry_.FindCommand(command);
  if (entry != nullptr && !entry->ManualName.empty()) {
    manual_name = TRY(WideString::From(entry->ManualName));
  } else if (command.size() > kProgramExtension.size() &&
             collation_.SameNoCase(Slice(command, command.size() - kProgramExtension.size()),
                                   kProgramExtension)) {
    page_command = Slice(command, 0, command.size() - kProgramExtension.size());
    manual_name = TRY(WideString::From(page_command));
  } else {
    manual_name = TRY(WideString::From(command));
  }

  if (entry != nullptr) {
    if (!entry->ManualPage.empty()) return SectionsOfText(entry->ManualPage, command, sections);
    if (entry->HiiHandle != nullptr) {
      Pooled<CHAR16> text = FetchHiiString(entry->HiiHandle, entry->HelpId);
      if (text) {
        const WideView page = ViewOf(text.get());
        return SectionsOfText(BytesOfText(page), command, sections);
      }
    }
  }
  if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* dynamic = registry_.LookupDynamicCommand(command)) {
    Pooled<CHAR16> text = Pooled<CHAR16>::Adopt(dynamic->GetHelp(dynamic, "en"));
    if (!text) return Failure(EFI_NOT_FOUND);
    // The driver's text is UTF-16 without a mark; one is put in front for the line reader.
    WideString marked = TRY(WideString::From(u"\xFEFF"));
    TRY(marked.Append(ViewOf(text.get())));
    return SectionsOfText(BytesOfText(marked), command, sections);
  }

  if (!manual_name.View().ends_with(kManualExtension)) TRY(manual_name.Append(kManualExtension));
  if (auto found = ::FindFileOnSearchPath(manual_name); found) {
    auto file = OpenFileByName(*found, EFI_FILE_MODE_READ);
    if (file) return SectionsOfFile(*this, *file, page_command, sections);
  }
  // Beside the shell image, in the root of the volume it was loaded from.
  if (!image_device_path_.empty()) {
    const auto* device =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(image_device_path_.data());
    auto names = MappingNamesOf(device);
    if (names) {
      WideString file_path =
          TRY(WideString::From(names->View().substr(0, names->View().find(u';'))));
      TRY(file_path.Append(u'\\'));
      TRY(file_path.Append(manual_name));
      if (auto file = OpenFileByName(file_path, EFI_FILE_MODE_READ); file) {
        return SectionsOfFile(*this, *file, page_command, sections);
      }
    }
  }
  return Failure(EFI_NOT_FOUND);
}
