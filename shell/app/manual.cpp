// GetHelpText: a command's manual page from the registry, from the driver of a dynamic command,
// from a ".man" file on the search path or beside the shell image, or from the strings a program
// carries in its own image.
#include <cstring>

#include "base/device_path/device_path.h"
#include "base/hii/strings.h"
#include "base/services.h"
#include "shell/app/shell.h"
#include "shell/core/manual_page.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr WideView kManualExtension = u".man";
constexpr WideView kProgramExtension = u".efi";
// The vendor node of the handle that a program's package list is published on while its strings
// are searched.
constexpr EFI_GUID kProgramPackagesPath = {
    0xF62CCD0C, 0x2449, 0x453C, {0x8A, 0xCB, 0x8C, 0xC5, 0x7C, 0xF0, 0x2A, 0x97}};
constexpr EFI_STRING_ID kLastStringId = 0xFFFE;

struct [[gnu::packed]] ProgramPackagesPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(ProgramPackagesPath) == 24);

Result<WideString> SectionsOfText(ByteView text, WideView command, const CHAR16* sections) {
  MemorySource source(text);
  LineReader lines(source);
  return ReadManualSections(lines, command, sections);
}

// A UTF-16 text without a mark, as HII strings and drivers give it: one is put in front for the
// line reader, which takes text without one for 8-bit text.
Result<WideString> SectionsOfWideText(WideView text, WideView command, const CHAR16* sections) {
  WideString marked = TRY(WideString::From(u"\xFEFF"));
  TRY(marked.Append(text));
  return SectionsOfText(BytesOfText(marked), command, sections);
}

Result<WideString> SectionsOfFile(Shell& shell, SHELL_FILE_HANDLE file, WideView command,
                                  const CHAR16* sections) {
  ShellFileSource source(file);
  LineReader lines(source);
  Result<WideString> text = ReadManualSections(lines, command, sections);
  (void)shell.CloseFile(file);
  return text;
}

// A program image loaded only for its package list, which is published on a handle of its own
// while it is searched; everything is taken back when the search ends.
class ProgramPackages {
 public:
  explicit ProgramPackages(EFI_BOOT_SERVICES& services) : services_(services) {}
  ProgramPackages(const ProgramPackages&) = delete;
  ProgramPackages& operator=(const ProgramPackages&) = delete;
  ~ProgramPackages() {
    if (published_ != nullptr) (void)database_->RemovePackageList(database_, published_);
    if (holder_ != nullptr) {
      EFI_GUID guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
      (void)services_.UninstallProtocolInterface(holder_, &guid, &path_);
    }
    if (image_ != nullptr) (void)services_.UnloadImage(image_);
  }

  Result<EFI_HII_HANDLE> Publish(const EFI_DEVICE_PATH_PROTOCOL* program) {
    const EFI_STATUS loaded =
        services_.LoadImage(FALSE, TheImageHandle(), const_cast<EFI_DEVICE_PATH_PROTOCOL*>(program),
                            nullptr, 0, &image_);
    // A refused image may still have been given a handle, which the destructor unloads.
    TRY_STATUS(loaded);
    EFI_GUID list_guid = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;
    void* list = nullptr;
    TRY_STATUS(services_.OpenProtocol(image_, &list_guid, &list, TheImageHandle(), nullptr,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    EFI_GUID database_guid = EFI_HII_DATABASE_PROTOCOL_GUID;
    void* database = nullptr;
    TRY_STATUS(services_.LocateProtocol(&database_guid, nullptr, &database));
    database_ = static_cast<EFI_HII_DATABASE_PROTOCOL*>(database);
    path_.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    path_.Vendor.Guid = kProgramPackagesPath;
    path_.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    TRY_STATUS(
        services_.InstallProtocolInterface(&holder_, &path_guid, EFI_NATIVE_INTERFACE, &path_));
    TRY_STATUS(database_->NewPackageList(
        database_, static_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list), holder_, &published_));
    return published_;
  }

 private:
  EFI_BOOT_SERVICES& services_;
  EFI_HANDLE image_ = nullptr;
  EFI_HANDLE holder_ = nullptr;
  EFI_HII_DATABASE_PROTOCOL* database_ = nullptr;
  EFI_HII_HANDLE published_ = nullptr;
  ProgramPackagesPath path_{};
};

}  // namespace

Result<WideString> Shell::HelpFromProgramPackages(WideView manual_name, WideView command,
                                                  const CHAR16* sections) {
  WideString program_name = TRY(WideString::From(manual_name));
  if (program_name.View().ends_with(kManualExtension)) {
    program_name = TRY(WideString::From(
        Slice(program_name.View(), 0, program_name.size() - kManualExtension.size())));
  }
  if (!program_name.View().ends_with(kProgramExtension))
    TRY(program_name.Append(kProgramExtension));
  WideString found = TRY(::FindFileOnSearchPath(program_name));
  Buffer program = TRY(DevicePathFromFilePath(found));
  ProgramPackages packages(*boot_services_);
  const EFI_HII_HANDLE strings =
      TRY(packages.Publish(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(program.data())));
  // The strings are numbered from 1 without gaps, so the first id without one ends the search.
  for (EFI_STRING_ID id = 1; id <= kLastStringId; ++id) {
    Pooled<CHAR16> text = FetchHiiString(strings, id);
    if (!text) break;
    auto page = SectionsOfWideText(ViewOf(text.get()), command, sections);
    if (page || page.error() != EFI_NOT_FOUND) return page;
  }
  return Failure(EFI_NOT_FOUND);
}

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
      if (text) return SectionsOfWideText(ViewOf(text.get()), command, sections);
    }
  }
  if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* dynamic = registry_.LookupDynamicCommand(command)) {
    Pooled<CHAR16> text = Pooled<CHAR16>::Adopt(dynamic->GetHelp(dynamic, "en"));
    if (!text) return Failure(EFI_NOT_FOUND);
    return SectionsOfWideText(ViewOf(text.get()), command, sections);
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
  return HelpFromProgramPackages(manual_name, page_command, sections);
}
